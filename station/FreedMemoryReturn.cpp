/*
 * Trims the heap on a worker thread once requests have settled. Request sets m_pending and moves
 * m_dueAt under m_lock; Work sleeps until that moment, trims with the lock released and counts the
 * run.
 */
#include "station/FreedMemoryReturn.h"

#include <algorithm>
#include <malloc.h>
#include <pthread.h>
#include <system_error>

FreedMemoryReturn& FreedMemoryReturn::Station() {
    static FreedMemoryReturn instance;
    return instance;
}

FreedMemoryReturn::~FreedMemoryReturn() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FreedMemoryReturn::Request() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stop)
        return;
    m_pending = true;
    m_dueAt = std::chrono::steady_clock::now() + kSettle;
    // Tested and started under m_lock, so two simultaneous first requests cannot both start a
    // thread.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            m_pending = false; // without the thread the memory simply stays for reuse
            return;
        }
    }
    m_wake.notify_all();
}

uint64_t FreedMemoryReturn::Returns() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_returns;
}

void FreedMemoryReturn::Work() {
    pthread_setname_np(pthread_self(), "orvane-trim");
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (!m_pending) {
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            continue;
        }
        // Later requests move the moment on, so one trim follows a burst of closes; a steady stream of them still
        // gets one every kLongestDelay.
        const auto firstAt = std::chrono::steady_clock::now();
        for (;;) {
            const auto due = std::min(m_dueAt, firstAt + kLongestDelay);
            // True means a stop or a changed due time, which is then recomputed; false means the
            // time ran out. Requests at 0, 150 and 300 ms move the trim to 500 ms. Once the cap
            // applies, due stays fixed and the wait can end.
            if (m_wake.wait_until(lock, due,
                                  [&] { return m_stop || std::min(m_dueAt, firstAt + kLongestDelay) != due; }))
                if (!m_stop)
                    continue;
            break;
        }
        if (m_stop)
            break;
        // Cleared before unlocking, so a request made during the trim stays pending and gets
        // another.
        m_pending = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
        ++m_returns;
    }
}
