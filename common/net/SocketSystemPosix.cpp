/*
 * Implements the shared socket calls directly on the system's own. New and accepted sockets get
 * their non-blocking and close-on-exec modes from flags in the creating call, which leaves no
 * moment in which a program started by another thread could inherit them. Failures show in the
 * return value, and LastError reads the errno the system call left.
 */
#include "common/net/SocketSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace socketsystem {

bool Ready() {
    return true;
}

SocketHandle OpenStream() {
    // A failed call gives -1, which is kNoSocket, so the result passes through unchanged.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

SocketHandle OpenDatagram() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

void CloseSocket(SocketHandle handle) {
    ::close(handle);
}

bool SetNonBlocking(SocketHandle handle) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
    const int flags = fcntl(handle, F_GETFL);
    return flags >= 0 && fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

void AllowRebind(SocketHandle handle) {
    const int one = 1;
    // Has to be set before Bind to have an effect on it.
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool Bind(SocketHandle handle, const sockaddr_in& address) {
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Listen(SocketHandle handle, int backlog) {
    return ::listen(handle, backlog) == 0;
}

void ShutdownSending(SocketHandle handle) {
    ::shutdown(handle, SHUT_WR);
}

bool ResolveIPv4(const char* host, in_addr& address) {
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    // The address is copied out before freeaddrinfo releases the list it lies in.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

SocketHandle AcceptConnection(SocketHandle listening) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // ask for it again.
    return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int StartConnect(SocketHandle handle, const sockaddr_in& address) {
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    // A connect interrupted by a signal goes on in the background, so EINTR counts as running,
    // like EINPROGRESS.
    return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int PendingError(SocketHandle handle) {
    int error = 0;
    socklen_t len = sizeof error;
    // Reading SO_ERROR also clears it, so a second call does not return the same error again.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

long Receive(SocketHandle handle, void* buffer, size_t size, int flags) {
    return ::recv(handle, buffer, size, flags);
}

long Send(SocketHandle handle, const void* bytes, size_t count, int flags) {
    // With MSG_NOSIGNAL, sending to a closed connection fails with EPIPE instead of raising the
    // signal.
    return ::send(handle, bytes, count, flags | MSG_NOSIGNAL);
}

long SendTwo(SocketHandle handle, const void* first, size_t firstCount, const void* second, size_t secondCount) {
    // sendmsg only reads the pieces; the casts are there because iovec has no const form. The
    // count covers both: with pieces of 10 and 100 bytes, 40 means all of the first and 30 of the
    // second.
    iovec pieces[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    return ::sendmsg(handle, &message, MSG_NOSIGNAL);
}

long PeekByte(SocketHandle handle) {
    char probe;
    // MSG_DONTWAIT keeps this from waiting even on a blocking handle. Results 0 and -1 pass
    // through as they are.
    const ssize_t r = ::recv(handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return r > 0 ? 1 : r;
}

long SendTo(SocketHandle handle, const void* bytes, size_t count, const sockaddr_in& to) {
    return ::sendto(handle, bytes, count, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long ReceiveFrom(SocketHandle handle, void* buffer, size_t size, sockaddr_in& from) {
    socklen_t len = sizeof from;
    // A datagram longer than the buffer is cut to `size` bytes and its remainder is lost.
    return ::recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
}

bool SetIntOption(SocketHandle handle, int level, int name, int value) {
    return setsockopt(handle, level, name, &value, sizeof value) == 0;
}

bool AddressOf(SocketHandle handle, bool peer, std::string& address, unsigned& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? getpeername(handle, reinterpret_cast<sockaddr*>(&addr), &len)
                       : getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &len);
    if (r != 0)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
        return false;
    // The outputs are written only after both calls succeeded, so a false result leaves them
    // untouched.
    address = text;
    port = ntohs(addr.sin_port);
    return true;
}

int LastError() {
    return errno;
}

} // namespace socketsystem
