#pragma once
// Loopback sockets for the servers the tests and benchmarks play themselves (scripted stations, relays): a listening
// socket on 127.0.0.1 and, for a relay, each accepted connection joined to a second one on to the target, both
// without Nagle's delay.

namespace testsupport {

// A listening socket on 127.0.0.1 at a port of the system's choosing (in *port), or -1.
int ListenOnLoopback(int* port);

// Accepts the connection waiting on listenFd and connects on to 127.0.0.1:targetPort. True with both sockets in
// *client and *server; false with neither left open.
bool AcceptRelayPair(int listenFd, int targetPort, int* client, int* server);

} // namespace testsupport
