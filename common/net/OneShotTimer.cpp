/*
 * Turns a delay into one call of the stored function by arming a timerfd that the event loop
 * reports as readable. The first successful Start creates the source and the descriptor, and later
 * ones reuse both. Start, Stop and expiry switch read interest together with m_running.
 */
#include "common/net/OneShotTimer.h"

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

OneShotTimer::OneShotTimer(std::function<void()> expired) : m_expired(std::move(expired)) {}

OneShotTimer::~OneShotTimer() {
    // The source lets go of the descriptor before it is closed, since a closed number may be
    // handed out again.
    if (m_events) {
        m_events->Unwatch();
        m_events.reset();
    }
    if (m_handle >= 0)
        ::close(m_handle);
}

bool OneShotTimer::Start(std::chrono::milliseconds delay) {
    if (m_handle < 0) {
        SocketEventLoop* loop = SocketEventLoop::Default();
        if (!loop)
            return false;
        m_events = loop->CreateSource(*this);
        if (!m_events)
            return false;
        m_handle = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_handle < 0) {
            m_events.reset();
            return false;
        }
        m_events->Watch(m_handle);
    }
    // Zero would disarm the timer: the shortest delay is one microsecond.
    const auto us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(delay).count());
    // it_interval stays zero, so the timer fires once. A delay of 1500 ms is 1500000 us: 1 s and
    // 500000000 ns.
    itimerspec when{};
    when.it_value.tv_sec = time_t(us / 1000000);
    when.it_value.tv_nsec = long(us % 1000000) * 1000;
    if (::timerfd_settime(m_handle, 0, &when, nullptr) != 0)
        return false;
    m_running = true;
    m_events->SetReadInterest(true);
    return true;
}

void OneShotTimer::Stop() {
    if (m_handle < 0)
        return;
    const itimerspec off{};
    ::timerfd_settime(m_handle, 0, &off, nullptr);
    m_running = false;
    m_events->SetReadInterest(false);
}

void OneShotTimer::OnSocketReadable() {
    uint64_t expirations = 0;
    // Reading takes the expiration count and makes the descriptor unreadable again; without it the
    // level-triggered callback would repeat.
    if (::read(m_handle, &expirations, sizeof expirations) != sizeof expirations)
        return; // not yet, or already taken
    m_running = false;
    m_events->SetReadInterest(false);
    if (m_expired)
        m_expired(); // last: it may start the timer again, or destroy it
}
