/*
 * Implements the same socket calls on Winsock while keeping the POSIX conventions for callers.
 * Handles travel as signed integers and Native turns them back into SOCKETs; where a Winsock call
 * fails with a reason to report, StoreLastError maps its code into errno, which LastError returns.
 * Sockets come from Open or AcceptConnection, and both make them non-blocking and keep child
 * processes from inheriting them. Open and ResolveIPv4 go through Ready, so Winsock is started
 * before the first socket or lookup.
 */
#include "common/net/SocketSystem.h"

#include <cerrno>
#include <iterator>
#include <mutex>

namespace socketsystem {

namespace {

// Leaves the mapped reason of the last Winsock failure in errno, as the POSIX calls do.
int StoreLastError() {
    // The code is fetched at once, because a later Winsock call may replace it.
    const int e = ErrnoFromWinsock(WSAGetLastError());
    errno = e;
    return e;
}

// Reverses the cast made when the handle was stored: -1 becomes INVALID_SOCKET again, whose bits
// are all ones.
SOCKET Native(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

SocketHandle Open(int type, int protocol) {
    if (!Ready())
        return kNoSocket;
    // WSA_FLAG_NO_HANDLE_INHERIT: a program the presenter starts gets none of its sockets.
    const SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        StoreLastError();
        return kNoSocket;
    }
    const SocketHandle handle = static_cast<SocketHandle>(s);
    if (!SetNonBlocking(handle)) {
        // closesocket may change the error state, so the reason SetNonBlocking stored is kept
        // aside and put back for the caller.
        const int e = errno;
        closesocket(s);
        errno = e;
        return kNoSocket;
    }
    return handle;
}

} // namespace

// Searches the table row by row. Zero stays zero, so PendingError can pass on success, and a code
// without a row becomes EINVAL. Some rows do not pair namesakes: WSAESHUTDOWN becomes EPIPE, which
// a POSIX send reports after the sending side was shut down, and WSAEHOSTDOWN shares EHOSTUNREACH
// with WSAEHOSTUNREACH.
int ErrnoFromWinsock(int code) {
    static constexpr struct {
        int winsock;
        int posix;
    } kTable[] = {
        {WSAEWOULDBLOCK, EWOULDBLOCK},
        {WSAEINPROGRESS, EINPROGRESS},
        {WSAEALREADY, EALREADY},
        {WSAEINTR, EINTR},
        {WSAEBADF, EBADF},
        {WSAEACCES, EACCES},
        {WSAEFAULT, EFAULT},
        {WSAEINVAL, EINVAL},
        {WSAEMFILE, EMFILE},
        {WSAENOTSOCK, ENOTSOCK},
        {WSAEDESTADDRREQ, EDESTADDRREQ},
        {WSAEMSGSIZE, EMSGSIZE},
        {WSAEPROTOTYPE, EPROTOTYPE},
        {WSAENOPROTOOPT, ENOPROTOOPT},
        {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
        {WSAEOPNOTSUPP, EOPNOTSUPP},
        {WSAEAFNOSUPPORT, EAFNOSUPPORT},
        {WSAEADDRINUSE, EADDRINUSE},
        {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
        {WSAENETDOWN, ENETDOWN},
        {WSAENETUNREACH, ENETUNREACH},
        {WSAENETRESET, ENETRESET},
        {WSAECONNABORTED, ECONNABORTED},
        {WSAECONNRESET, ECONNRESET},
        {WSAENOBUFS, ENOBUFS},
        {WSAEISCONN, EISCONN},
        {WSAENOTCONN, ENOTCONN},
        {WSAESHUTDOWN, EPIPE},
        {WSAETIMEDOUT, ETIMEDOUT},
        {WSAECONNREFUSED, ECONNREFUSED},
        {WSAEHOSTUNREACH, EHOSTUNREACH},
        {WSAEHOSTDOWN, EHOSTUNREACH},
        {WSANOTINITIALISED, ENOSYS},
        {WSAENAMETOOLONG, ENAMETOOLONG},
        {WSAELOOP, ELOOP},
    };
    if (code == 0)
        return 0;
    for (const auto& row : kTable)
        if (row.winsock == code)
            return row.posix;
    return EINVAL;
}

bool Ready() {
    static std::once_flag once;
    static bool ready = false;
    // Threads that arrive during the start-up wait for it to finish. The outcome is kept, so a
    // failed start is not tried again; later calls return false and set ENOSYS afresh.
    std::call_once(once, [] {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    if (!ready)
        errno = ENOSYS;
    return ready;
}

SocketHandle OpenStream() {
    return Open(SOCK_STREAM, IPPROTO_TCP);
}

SocketHandle OpenDatagram() {
    return Open(SOCK_DGRAM, IPPROTO_UDP);
}

void CloseSocket(SocketHandle handle) {
    // A SOCKET is not a C runtime file descriptor, so it needs closesocket rather than close.
    closesocket(Native(handle));
}

bool SetNonBlocking(SocketHandle handle) {
    // FIONBIO takes its setting through a pointer; a nonzero value turns non-blocking mode on.
    u_long on = 1;
    if (ioctlsocket(Native(handle), FIONBIO, &on) != 0) {
        StoreLastError();
        return false;
    }
    return true;
}

void AllowRebind(SocketHandle handle) {
    // Windows lets a port be bound again after TIME_WAIT by itself; SO_REUSEADDR would let a second program take
    // the port while this one listens. Exclusive use keeps the listener the only one.
    const int one = 1;
    // Must come before Bind, as the option has no effect on a socket already bound.
    setsockopt(Native(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
}

bool Bind(SocketHandle handle, const sockaddr_in& address) {
    if (::bind(Native(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        StoreLastError();
        return false;
    }
    return true;
}

bool Listen(SocketHandle handle, int backlog) {
    if (::listen(Native(handle), backlog) != 0) {
        StoreLastError();
        return false;
    }
    return true;
}

void ShutdownSending(SocketHandle handle) {
    ::shutdown(Native(handle), SD_SEND);
}

bool ResolveIPv4(const char* host, in_addr& address) {
    // A name may be looked up before a socket has been opened, so Winsock is started here too.
    if (!Ready())
        return false;
    addrinfo hints{};
    // Limits the results to IPv4, on which the sockaddr_in cast below relies.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

SocketHandle AcceptConnection(SocketHandle listening) {
    const SOCKET s = ::accept(Native(listening), nullptr, nullptr);
    // An empty queue ends here as well: WSAEWOULDBLOCK is stored as EWOULDBLOCK, which tells the
    // caller to wait rather than give up.
    if (s == INVALID_SOCKET) {
        StoreLastError();
        return kNoSocket;
    }
    const SocketHandle handle = static_cast<SocketHandle>(s);
    // An accepted socket inherits the listener's non-blocking mode; set it anyway, the listener may be anyone's.
    if (!SetNonBlocking(handle)) {
        // Saved across closesocket, as in Open.
        const int e = errno;
        closesocket(s);
        errno = e;
        return kNoSocket;
    }
    // accept has no flag against inheritance, so it is switched off once the socket exists.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return handle;
}

int StartConnect(SocketHandle handle, const sockaddr_in& address) {
    if (::connect(Native(handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    const int e = StoreLastError();
    // A non-blocking connect that runs reports WSAEWOULDBLOCK on Windows, EINPROGRESS elsewhere.
    return e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR ? 1 : -1;
}

int PendingError(SocketHandle handle) {
    int error = 0;
    int len = sizeof error;
    if (getsockopt(Native(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
        return StoreLastError();
    // SO_ERROR holds a Winsock code here, so a refused connect arrives as WSAECONNREFUSED and
    // leaves as ECONNREFUSED; 0 stays 0.
    return ErrnoFromWinsock(error);
}

long Receive(SocketHandle handle, void* buffer, size_t size, int flags) {
    // Winsock counts in int, so a larger size is capped before the cast: a request for 3221225472
    // bytes asks for 2147483647. The caller sees an ordinary short read.
    const int want = size > size_t(INT32_MAX) ? INT32_MAX : int(size);
    const int r = ::recv(Native(handle), static_cast<char*>(buffer), want, flags);
    if (r == SOCKET_ERROR)
        StoreLastError();
    // SOCKET_ERROR is -1, so the failure value needs no translation.
    return r;
}

long Send(SocketHandle handle, const void* bytes, size_t count, int flags) {
    // Capped like Receive, so one call may send less than `count` and the caller has to go on from
    // the returned number. Windows has no SIGPIPE, so no flag is added.
    const int want = count > size_t(INT32_MAX) ? INT32_MAX : int(count);
    const int r = ::send(Native(handle), static_cast<const char*>(bytes), want, flags);
    if (r == SOCKET_ERROR)
        StoreLastError();
    return r;
}

long SendTwo(SocketHandle handle, const void* first, size_t firstCount, const void* second, size_t secondCount) {
    WSABUF pieces[2];
    pieces[0].buf = static_cast<char*>(const_cast<void*>(first));
    pieces[0].len = ULONG(firstCount);
    pieces[1].buf = static_cast<char*>(const_cast<void*>(second));
    pieces[1].len = ULONG(secondCount);
    DWORD sent = 0;
    // WSASend returns 0 on success, not a count; the bytes taken from both pieces together come
    // back in `sent`. Without an overlapped structure the call does not finish later in the
    // background, so the local array may go out of scope.
    if (WSASend(Native(handle), pieces, 2, &sent, 0, nullptr, nullptr) != 0) {
        StoreLastError();
        return -1;
    }
    return long(sent);
}

long PeekByte(SocketHandle handle) {
    char probe;
    // Winsock has no MSG_DONTWAIT: this returns at once because the handle is in non-blocking
    // mode.
    const int r = ::recv(Native(handle), &probe, 1, MSG_PEEK);
    if (r == SOCKET_ERROR) {
        StoreLastError();
        return -1;
    }
    return r > 0 ? 1 : 0;
}

long SendTo(SocketHandle handle, const void* bytes, size_t count, const sockaddr_in& to) {
    const int r = ::sendto(Native(handle), static_cast<const char*>(bytes), int(count), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (r == SOCKET_ERROR)
        StoreLastError();
    return r;
}

// A datagram longer than the buffer is an error on Winsock: the result is -1 with EMSGSIZE, where
// the POSIX call returns the shortened data.
long ReceiveFrom(SocketHandle handle, void* buffer, size_t size, sockaddr_in& from) {
    int len = sizeof from;
    const int r =
        ::recvfrom(Native(handle), static_cast<char*>(buffer), int(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (r == SOCKET_ERROR)
        StoreLastError();
    return r;
}

bool SetIntOption(SocketHandle handle, int level, int name, int value) {
    // Winsock declares the option value as a char pointer, but the size passed still makes it an
    // int.
    if (setsockopt(Native(handle), level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        StoreLastError();
        return false;
    }
    return true;
}

bool AddressOf(SocketHandle handle, bool peer, std::string& address, unsigned& port) {
    sockaddr_in addr{};
    int len = sizeof addr;
    const int r = peer ? getpeername(Native(handle), reinterpret_cast<sockaddr*>(&addr), &len)
                       : getsockname(Native(handle), reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0) {
        StoreLastError();
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
        return false;
    // Written only once the lookup and the conversion both succeeded, so the outputs keep their
    // old values on false.
    address = text;
    port = ntohs(addr.sin_port);
    return true;
}

int LastError() {
    // The Winsock code was already mapped when the call failed, so this must be read before
    // something else changes errno.
    return errno;
}

} // namespace socketsystem
