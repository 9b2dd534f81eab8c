#pragma once
// Loopback sockets for the servers the tests and benchmarks play themselves (scripted stations, relays): a listening
// socket on 127.0.0.1 and, for a relay, each accepted connection joined to a second one on to the target, both
// without Nagle's delay.

#include <memory>
#include <unistd.h>

namespace testsupport {

// A listening socket on 127.0.0.1 at a port of the system's choosing (in *port), or -1.
int ListenOnLoopback(int* port);

// Accepts the connection waiting on listenFd and connects on to 127.0.0.1:targetPort. True with both sockets in
// *client and *server; false with neither left open.
bool AcceptRelayPair(int listenFd, int targetPort, int* client, int* server);

// One relayed connection as the relay's two directions (each with `from` and `to` sockets): up carries the
// accepted client's bytes on to the target, down the target's back. It owns both sockets.
template <class Direction> struct RelayPair {
    Direction up, down;
    RelayPair() = default;
    RelayPair(const RelayPair&) = delete;
    RelayPair& operator=(const RelayPair&) = delete;
    ~RelayPair() {
        if (up.from >= 0)
            close(up.from);
        if (up.to >= 0)
            close(up.to);
    }
};

// The connection waiting on listenFd as a new Pair (a RelayPair, or a type derived from one) with its sockets in
// place; none when it cannot be accepted or joined to the target.
template <class Pair> std::unique_ptr<Pair> AcceptRelay(int listenFd, int targetPort) {
    int client = -1, server = -1;
    if (!AcceptRelayPair(listenFd, targetPort, &client, &server))
        return nullptr;
    auto p = std::make_unique<Pair>();
    p->up.from = p->down.to = client;
    p->up.to = p->down.from = server;
    return p;
}

} // namespace testsupport
