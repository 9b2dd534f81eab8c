#pragma once
// The Qt event loop under StreamSocket: QSocketNotifiers on the thread that creates the socket deliver its
// readiness, and calls posted from other threads run there as queued calls. Any thread with a running Qt event
// loop (the programs' main threads) can own sockets.

#include "common/net/SocketEvents.h"

class QtSocketEventLoop final : public SocketEventLoop {
public:
    SocketEventSourcePtr CreateSource(SocketEventTarget& target) override;

    // Makes the Qt loop the default for every socket created from now on. Call once at start-up.
    static void Install();
};
