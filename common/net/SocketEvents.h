#pragma once
// The event mechanism under StreamSocket: it tells a socket, on the thread that created it, that its handle became
// readable or writable, and it runs calls posted from other threads on that thread. The programs use the Qt
// implementation (platform/qtnet); a socket picks up the process-wide default loop when it is created.
//
// Lifecycle of a source: created by a loop on the socket's owning thread; Watch, Unwatch and the interest switches
// are called on that thread only; Post may be called from any thread. Release (owning thread) stops every callback
// and every posted call that has not run yet, and frees the source once it is no longer on the call stack.

#include "common/net/SocketHandle.h"

#include <functional>
#include <memory>

class SocketEventTarget {
public:
    virtual void OnSocketReadable() = 0;
    virtual void OnSocketWritable() = 0;

protected:
    ~SocketEventTarget() = default;
};

class SocketEventSource {
public:
    // Starts watching the handle, with both interests off.
    virtual void Watch(SocketHandle handle) = 0;
    virtual void Unwatch() = 0;
    // Level-triggered: a callback repeats for as long as the condition holds and the interest stays on.
    virtual void SetReadInterest(bool on) = 0;
    virtual void SetWriteInterest(bool on) = 0;
    virtual void Post(std::function<void()> call) = 0;
    virtual void Release() = 0;

protected:
    ~SocketEventSource() = default;
};

struct SocketEventSourceRelease {
    void operator()(SocketEventSource* s) const { s->Release(); }
};
using SocketEventSourcePtr = std::unique_ptr<SocketEventSource, SocketEventSourceRelease>;

class SocketEventLoop {
public:
    virtual ~SocketEventLoop() = default;
    // A source delivering to `target` on the calling thread; null when this thread cannot deliver events.
    virtual SocketEventSourcePtr CreateSource(SocketEventTarget& target) = 0;

    // The loop new sockets use. Set once at start-up, before any socket is created.
    static SocketEventLoop* Default();
    static void SetDefault(SocketEventLoop* loop);
};
