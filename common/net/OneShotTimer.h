#pragma once
// OneShotTimer: a call on the owning thread once a delay has passed, through the same event loop the sockets use
// (a Linux timerfd watched like a socket), so code without Qt can keep deadlines. Start again replaces the delay;
// Stop cancels. Owning thread only (the creator's); destroy it there too.

#include "common/net/SocketEvents.h"

#include <chrono>
#include <functional>

class OneShotTimer final : private SocketEventTarget {
public:
    explicit OneShotTimer(std::function<void()> expired);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // False when no event loop is installed on this thread or the timer cannot be made.
    bool Start(std::chrono::milliseconds delay);
    void Stop();
    bool Running() const { return m_running; }

private:
    void OnSocketReadable() override;
    void OnSocketWritable() override {}

    std::function<void()> m_expired;
    int m_handle = -1;
    bool m_running = false;
    SocketEventSourcePtr m_events;
};
