#pragma once
// PasswordCheckWorker: checks presenters' passwords on a thread of its own, so that a slow hash (or many of them)
// never holds up the thread that serves the display and the other channels.
//
// A channel submits its received password with the source address and gets a ticket back; it polls the ticket on
// its own thread and abandons it when it closes first. Checks from an address that GuessBackoff holds back wait
// their turn in the queue while checks from other addresses run at once; among the ready ones the oldest runs
// first. An abandoned check is dropped unrun. The queue holds at most kMaxQueued checks; a submission beyond that
// is answered as rejected at once, without a check.
//
// It is the station's one access decision: a password field of the plain protocol and the proof of an encrypted
// connection's access exchange (SubmitProof: a check that runs here and says right or wrong) both go through it,
// under the same per-address backoff and the same overall budget of wrong tries (GuessBudget): a check runs only
// when a token is there, a right one gives its token back, and a try that finds none waits for the next one
// rather than being refused. Its ticket says accepted or rejected; a caller answers the peer only then.
//
// Which ready try runs is CheckTurn's rule: addresses with the fewest unproven tries lately (GuessRecord) first,
// and the budget's last tokens only for a lone newcomer, so that guessers from any number of addresses that have
// tried before cannot keep an honest newcomer waiting for a token.

#include "station/GuessBackoff.h"
#include "station/GuessBudget.h"
#include "station/GuessRecord.h"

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
    // Queues a proof check from the peer: `proof` runs on the worker's thread, in turn, and says whether the proof
    // is right. It must hold its own copies of what it checks.
    std::shared_ptr<PasswordCheckTicket> SubmitProof(PeerIdentity peer, std::function<bool()> proof);
    // Wrong tries the overall budget still lets through at once (for tests and diagnostics).
    int BudgetAvailable();
    // Failures in a row counted for the peer now (for tests and diagnostics).
    int Failures(PeerIdentity peer);
    // The address's tries lately that did not prove right (GuessRecord::Standing); any thread.
    int Standing(PeerIdentity peer);
    // A connection from peer came, before it could send a try: it counts in the address's record as a try, so an
    // address whose connections are dropped before their tries are read still builds one; any thread.
    void Arrived(PeerIdentity peer);
    size_t Queued();

private:
    struct Request {
        PeerIdentity peer;
        std::string field;
        std::function<bool()> proof; // set for a proof check, which replaces the password check
        std::shared_ptr<PasswordCheckTicket> ticket;
        int64_t submittedMs = 0;
    };
    // Queues a request, or rejects it at once when the queue is full; under the lock.
    std::shared_ptr<PasswordCheckTicket> Queue(Request request);
    void DropAbandoned();
    void Loop();

    Check m_check;
    Clock m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    GuessBackoff m_backoff;
    GuessBudget m_budget;
    GuessRecord m_record;
    bool m_stop = false;
    std::thread m_thread;
};
