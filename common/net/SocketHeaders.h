#pragma once
// The system headers behind sockaddr_in, inet_pton, htons, getaddrinfo and the socket calls, on POSIX systems and
// with Winsock 2 on Windows (where the sending direction is shut down with SD_SEND).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifndef SHUT_WR
#define SHUT_WR SD_SEND
#endif
// windows.h renames these to their ...W forms, which would rename the methods of the same names in the files that
// include this one but not in the others.
#undef SendMessage
#undef GetMessage
#undef PostMessage
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
