/*
 * Opens and joins loopback sockets for relays: the caller first gets a listening socket and its
 * port, then turns each connection waiting there into an accepted socket and an outgoing one to a
 * target port. Open descriptors belong to the caller on success; on failure whatever was opened is
 * closed again.
 */
#include "tests/support/RelaySockets.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

int ListenOnLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    // The chain stops at the first failure, so bind never gets a bad fd. getsockname then replaces
    // the 0 in a with the port the system picked.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool AcceptRelayPair(int listenFd, int targetPort, int* client, int* server) {
    const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in t = Loopback(targetPort);
    // *client and *server are written only after connect has succeeded.
    if (c < 0 || s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&t), sizeof t) != 0) {
        if (c >= 0)
            close(c);
        if (s >= 0)
            close(s);
        return false;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    *client = c;
    *server = s;
    return true;
}

} // namespace testsupport
