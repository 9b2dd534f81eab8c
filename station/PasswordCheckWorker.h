#pragma once
// PasswordCheckWorker: checks presenters' passwords on a thread of its own, so that a slow hash (or many of them)
// never holds up the thread that serves the display and the other channels.
//
// A channel submits its received password with the source address and gets a ticket back; it polls the ticket on
// its own thread and abandons it when it closes first. Checks from an address that GuessBackoff holds back wait
// their turn in the queue while checks from other addresses run at once; among the ready ones the oldest runs
// first. An abandoned check is dropped unrun. The queue holds at most kMaxQueued checks; a submission beyond that
// is answered as rejected at once, without a check.

#include "station/GuessBackoff.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PasswordCheckTicket {
public:
    enum State { kPending = 0, kAccepted = 1, kRejected = 2 };
    int State() const { return m_state.load(); }
    // The channel is gone or no longer waits: the check need not run.
    void Abandon() { m_abandoned.store(1); }
    bool Abandoned() const { return m_abandoned.load() != 0; }
    void Finish(bool accepted) { m_state.store(accepted ? kAccepted : kRejected); }

private:
    std::atomic<int> m_state{kPending};
    std::atomic<int> m_abandoned{0};
};

class PasswordCheckWorker {
public:
    static constexpr size_t kMaxQueued = 64;
    // Compares a received password field with the stored password (StationSettings::CheckPassword).
    using Check = std::function<bool(const uint8_t* field, size_t length)>;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<int64_t()>;

    explicit PasswordCheckWorker(Check check, Clock clock = {});
    ~PasswordCheckWorker(); // stops and joins; checks still queued are left pending
    PasswordCheckWorker(const PasswordCheckWorker&) = delete;
    PasswordCheckWorker& operator=(const PasswordCheckWorker&) = delete;

    // Queues a check of the password field (at most the first 32 bytes count) from the peer (its backoff is kept
    // per address); any thread.
    std::shared_ptr<PasswordCheckTicket> Submit(PeerIdentity peer, const uint8_t* field, size_t length);
    // Failures in a row counted for the peer now (for tests and diagnostics).
    int Failures(PeerIdentity peer);
    size_t Queued();

private:
    struct Request {
        PeerIdentity peer;
        std::string field;
        std::shared_ptr<PasswordCheckTicket> ticket;
    };
    void Loop();

    Check m_check;
    Clock m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    GuessBackoff m_backoff;
    bool m_stop = false;
    std::thread m_thread;
};
