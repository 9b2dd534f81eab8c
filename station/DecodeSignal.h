#pragma once
// Wakes the decode threads when a frame is queued. A counter under a mutex: a waiter remembers the count it saw
// before it looked for work, so a frame queued between its look and its wait is never slept through.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class DecodeSignal {
public:
    void Notify() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_count;
        }
        m_changed.notify_all();
    }
    uint64_t Count() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }
    // Returns once the count differs from `seen`, or after `timeout`.
    void WaitPast(uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, timeout, [&] { return m_count != seen; });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
};

// The station's signal: every channel notifies it, every decode thread waits on it.
DecodeSignal& StationDecodeSignal();
