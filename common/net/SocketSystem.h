#pragma once
// The socket calls under StreamSocket whose form differs between POSIX sockets and Winsock: one implementation per
// system (SocketSystemPosix.cpp, SocketSystemWin32.cpp). Failures leave the reason in errno, as an errno value on
// both systems (Winsock's WSA codes are mapped), so the layers above test one set of codes.

#include "common/net/SocketHandle.h"
#include "common/net/SocketHeaders.h"

#include <cstddef>
#include <string>

namespace socketsystem {

// Makes the system's socket layer usable (Winsock's start-up, once per process); true when it is.
bool Ready();
// A non-blocking IPv4 stream socket that child processes do not inherit; kNoSocket on failure.
SocketHandle OpenStream();
// A non-blocking IPv4 datagram socket that child processes do not inherit; kNoSocket on failure.
SocketHandle OpenDatagram();
void CloseSocket(SocketHandle handle);
bool SetNonBlocking(SocketHandle handle);
// Lets a restarted listener bind its port again while old connections linger in TIME_WAIT (SO_REUSEADDR on
// POSIX systems), without letting another program bind the same port beside it (SO_EXCLUSIVEADDRUSE on Windows,
// whose SO_REUSEADDR would allow that).
void AllowRebind(SocketHandle handle);
// bind / listen / shutdown of the sending direction; false with errno on failure.
bool Bind(SocketHandle handle, const sockaddr_in& address);
bool Listen(SocketHandle handle, int backlog);
void ShutdownSending(SocketHandle handle);
// Resolves a name to its first IPv4 address (network byte order); false when it has none.
bool ResolveIPv4(const char* host, in_addr& address);
// The next pending connection of a listening socket, non-blocking and not inherited; kNoSocket when none.
SocketHandle AcceptConnection(SocketHandle listening);
// 0 when a non-blocking connect has finished at once, 1 while it runs, -1 when it failed at once (errno).
int StartConnect(SocketHandle handle, const sockaddr_in& address);
// The outcome of a finished non-blocking connect: 0 or an errno value.
int PendingError(SocketHandle handle);
// recv/send on a connected socket: the byte count, or -1 with errno. Sending never raises SIGPIPE.
long Receive(SocketHandle handle, void* buffer, size_t size, int flags);
long Send(SocketHandle handle, const void* bytes, size_t count, int flags);
// Sends both pieces in one call (sendmsg / WSASend).
long SendTwo(SocketHandle handle, const void* first, size_t firstCount, const void* second, size_t secondCount);
// Looks at the next byte without taking it: 1 data, 0 end of stream, -1 with errno (EWOULDBLOCK: nothing yet).
long PeekByte(SocketHandle handle);
// Datagrams: sendto / recvfrom, the byte count or -1 with errno.
long SendTo(SocketHandle handle, const void* bytes, size_t count, const sockaddr_in& to);
long ReceiveFrom(SocketHandle handle, void* buffer, size_t size, sockaddr_in& from);
bool SetIntOption(SocketHandle handle, int level, int name, int value);
// The peer's or the socket's own address (`peer` false), as dotted text and port.
bool AddressOf(SocketHandle handle, bool peer, std::string& address, unsigned& port);
// The errno value of the last failed socket call on this thread.
int LastError();

#ifdef _WIN32
// A Winsock error code as the errno value the rest of the code knows (EINVAL for codes it does not know).
int ErrnoFromWinsock(int code);
#endif

} // namespace socketsystem
