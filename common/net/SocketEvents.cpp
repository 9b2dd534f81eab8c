/*
 * Holds the process-wide loop pointer in an atomic, so threads can read it without a lock; it does
 * not own the loop.
 */
#include "common/net/SocketEvents.h"

#include <atomic>

namespace {
std::atomic<SocketEventLoop*> g_defaultLoop{nullptr};
}

SocketEventLoop* SocketEventLoop::Default() {
    return g_defaultLoop.load();
}

void SocketEventLoop::SetDefault(SocketEventLoop* loop) {
    g_defaultLoop.store(loop);
}
