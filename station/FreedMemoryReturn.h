#pragma once
// FreedMemoryReturn: gives the heap a channel freed back to the system. A channel at its limits holds hundreds of
// megabytes in pictures, history, sections and queues; once they are freed the C library keeps the pages for reuse
// (large blocks freed once raise its threshold for mapping blocks of their own, so later ones come from the heap),
// and the station would stay that large for as long as it runs. So whoever lets a channel's memory go asks for a
// return, and a thread of its own calls malloc_trim a moment later (kSettle, so the parts freed by the decode
// thread and by the main thread are all gone by then, and a burst of closes costs one trim), never on the thread
// that draws and serves the channels.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class FreedMemoryReturn {
public:
    static constexpr std::chrono::milliseconds kSettle{200};
    static constexpr std::chrono::milliseconds kLongestDelay{1000};

    // The station's one instance; its thread starts at the first request.
    static FreedMemoryReturn& Station();

    FreedMemoryReturn() = default;
    ~FreedMemoryReturn(); // stops and joins the thread
    FreedMemoryReturn(const FreedMemoryReturn&) = delete;
    FreedMemoryReturn& operator=(const FreedMemoryReturn&) = delete;

    // Any thread: memory was freed; it goes back kSettle after the last request.
    void Request();
    // How many returns have run.
    uint64_t Returns() const;

private:
    void Work();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stop = false;
    uint64_t m_returns = 0;
    std::chrono::steady_clock::time_point m_dueAt;
    std::thread m_thread;
};
