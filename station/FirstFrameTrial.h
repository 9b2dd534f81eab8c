#pragma once
// FirstFrameTrial: on a station without a password a connection is granted access by its first key frame, so the
// frame must show that a screen is being presented: it must decode, and its picture must hold at least one whole
// block each way (its size is bounded above by the decoder and the channel's memory budget). The trial decodes it
// with a decoder of its own on a thread of its own, never on the thread that draws and serves the channels, and
// before the connection holds a place; the decoder and its picture are thrown away after.
//
// A channel submits its first key frame and polls the ticket on its own thread, abandoning it when it closes first.
// Trials wait in a queue of at most kMaxQueued; the smallest picture goes first (as its SCV2 header says; anything
// else counts as the largest), then the oldest, so a crowd of huge frames or garbage from peers without a place
// cannot hold up a presenter's ordinary one. A full queue drops the trials of closed channels, then fails the
// largest waiting picture for a smaller newcomer, or else the newcomer (that connection may try again).

#include "station/FrameDecoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FirstFrameTicket {
public:
    enum State { kPending = 0, kPassed = 1, kFailed = 2 };
    int State() const { return m_state.load(); }
    void Abandon() { m_abandoned.store(1); }
    bool Abandoned() const { return m_abandoned.load() != 0; }
    void Finish(bool passed) { m_state.store(passed ? kPassed : kFailed); }

private:
    std::atomic<int> m_state{kPending};
    std::atomic<int> m_abandoned{0};
};

class FirstFrameTrial {
public:
    static constexpr size_t kMaxQueued = 64;
    static constexpr uint32_t kMinimumSide = 16;

    FirstFrameTrial();
    ~FirstFrameTrial(); // stops and joins; trials still queued are left pending
    FirstFrameTrial(const FirstFrameTrial&) = delete;
    FirstFrameTrial& operator=(const FirstFrameTrial&) = delete;

    // Queues a trial of `frame` with `decoder` (a fresh one of the channel's codec); any thread.
    std::shared_ptr<FirstFrameTicket> Submit(std::unique_ptr<FrameDecoder> decoder, std::vector<uint8_t> frame);
    // The same trial on the calling thread: whether the frame passes.
    static bool Passes(FrameDecoder& decoder, const uint8_t* frame, uint32_t length);
    size_t Queued();
    // Trials run so far.
    uint64_t Run() const { return m_run.load(); }

private:
    struct Request {
        uint64_t pixels; // as declared, for the order
        uint64_t order;
        std::unique_ptr<FrameDecoder> decoder;
        std::vector<uint8_t> frame;
        std::shared_ptr<FirstFrameTicket> ticket;
    };
    void Loop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    uint64_t m_submitted = 0;
    std::atomic<uint64_t> m_run{0};
    bool m_stop = false;
    std::thread m_thread;
};
