#pragma once
// A TCP relay on 127.0.0.1 between a presenter and a station that passes every byte on at once and reads the
// presenter's side as the messages it carries (17-byte "SENT" header, then the payload): how many frames the
// presenter sends and how many bytes they take on the wire. Its own thread; stops on destruction.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CountingRelay {
public:
    // Listens on a free port and forwards each connection to 127.0.0.1:targetPort.
    explicit CountingRelay(int targetPort);
    ~CountingRelay();
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;
    bool ok() const { return m_listen >= 0; }
    int Port() const { return m_port; }

    // Presenter to station, counted when a message has come whole (the relay thread is the only writer).
    uint64_t Frames() const { return m_frames.load(); }         // key and delta frames (types 3 and 4)
    uint64_t KeyFrames() const { return m_keyFrames.load(); }   // of which key frames
    uint64_t FrameBytes() const { return m_frameBytes.load(); } // their headers and payloads
    uint64_t Bytes() const { return m_bytes.load(); }           // everything the presenter sent
    // The longest stretch of [from, to] in which no frame came whole (the whole span when none came).
    double LongestGapMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const;
    // True once the presenter's bytes stopped reading as messages (they are still passed on).
    bool Lost() const { return m_lost.load() != 0; }

private:
    void Run();

    int m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<int> m_stop{0};
    std::atomic<uint64_t> m_frames{0}, m_keyFrames{0}, m_frameBytes{0}, m_bytes{0};
    std::atomic<int> m_lost{0};
    mutable std::mutex m_timesLock;
    std::vector<std::chrono::steady_clock::time_point> m_frameTimes; // the newest kMaxTimes
    std::thread m_thread;
};
