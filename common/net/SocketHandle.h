#pragma once
// The type of a socket handle: a file descriptor on POSIX systems, a Winsock SOCKET (pointer-sized) on Windows,
// held in a signed integer so that "no socket" is -1 on both (Winsock's INVALID_SOCKET is all ones) and every
// valid handle compares >= 0.

#include <cstdint>

#ifdef _WIN32
using SocketHandle = std::intptr_t;
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kNoSocket = -1;
