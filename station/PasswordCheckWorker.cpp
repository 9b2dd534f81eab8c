/*
 * Runs password checks one at a time on its own thread. Submit and SubmitProof queue a request and
 * return its ticket without waiting for the check. Loop picks the next request by record, backoff,
 * trust and tokens, runs it with the lock released, then books the result and finishes the ticket.
 * m_lock guards the queue, the three books and m_stop, and m_wake reports a submission or the
 * stop.
 */
#include "station/PasswordCheckWorker.h"

#include "station/CheckTurn.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace {

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kFieldBytes = 32;
constexpr int64_t kLookAgainMs = 250;

} // namespace

// An empty clock means SteadyMs. m_budget is built by calling m_clock, so m_clock has to be
// declared ahead of it in the class.
PasswordCheckWorker::PasswordCheckWorker(Check check, Clock clock)
    : m_check(std::move(check)), m_clock(clock ? std::move(clock) : Clock(SteadyMs)), m_budget(m_clock()) {
    m_thread = std::thread([this] { Loop(); });
}

PasswordCheckWorker::~PasswordCheckWorker() {
    {
        // Setting the flag under the lock keeps it from falling between the loop's test of m_stop
        // and its wait, where the wake-up would be lost. A check already running is waited for.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<PasswordCheckTicket> PasswordCheckWorker::Queue(Request request) {
    request.ticket = std::make_shared<PasswordCheckTicket>();
    std::shared_ptr<PasswordCheckTicket> ticket = request.ticket;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        DropAbandoned(); // tries of closed connections take no room from the living
        // A full queue answers false at once, and the try is not added to the peer's record.
        if (m_queue.size() >= kMaxQueued) {
            ticket->Finish(false);
            return ticket;
        }
        request.submittedMs = m_clock();
        m_record.Submitted(request.peer, request.submittedMs);
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_all();
    return ticket;
}

std::shared_ptr<PasswordCheckTicket> PasswordCheckWorker::Submit(PeerIdentity peer, const uint8_t* field,
                                                                 size_t length) {
    // Longer fields are cut, so 40 bytes keep their first 32. The bytes are copied, so the
    // caller's buffer may go away after the call.
    const size_t n = length < kFieldBytes ? length : kFieldBytes;
    return Queue(Request{peer, std::string(reinterpret_cast<const char*>(field), n), {}, {}});
}

// The proof runs later on the worker's thread without m_lock, so whatever it captures must still
// be valid then.
std::shared_ptr<PasswordCheckTicket> PasswordCheckWorker::SubmitProof(PeerIdentity peer, std::function<bool()> proof) {
    return Queue(Request{peer, {}, std::move(proof), {}});
}

// The caller must hold m_lock. The remaining requests keep their order.
void PasswordCheckWorker::DropAbandoned() {
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(), [](const Request& r) { return r.ticket->Abandoned(); }),
        m_queue.end());
}

int PasswordCheckWorker::BudgetAvailable() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_budget.Available(m_clock());
}

int PasswordCheckWorker::Failures(PeerIdentity peer) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_backoff.Failures(peer, m_clock());
}

int PasswordCheckWorker::Standing(PeerIdentity peer) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_record.Standing(peer, m_clock());
}

// Counts a try against the peer without queueing a check, so no ticket or token is involved.
void PasswordCheckWorker::Arrived(PeerIdentity peer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_record.Submitted(peer, m_clock());
}

size_t PasswordCheckWorker::Queued() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

void PasswordCheckWorker::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<WaitingTry> waiting;
    while (!m_stop) {
        const int64_t now = m_clock();
        DropAbandoned();
        const int tokens = m_budget.Available(now);
        waiting.clear();
        int64_t nextLook = std::numeric_limits<int64_t>::max();
        // A newcomer's try is alone when no other address came lately (GuessRecord::NewAddresses counts it too).
        const int newAddresses = m_record.NewAddresses(now);
        for (const Request& r : m_queue) {
            WaitingTry t;
            t.standing = m_record.Standing(r.peer, now);
            t.readyAtMs = m_backoff.ReadyAtMs(r.peer, now);
            t.trusted = m_record.Trusted(r.peer, now);
            if (t.readyAtMs > now)
                nextLook = std::min(nextLook, t.readyAtMs);
            // Three new addresses mean two others. The floor of 0 covers a peer whose record has
            // expired or been evicted and so is not counted.
            if (t.standing == 0)
                t.otherNewcomers = std::max(0, newAddresses - 1);
            waiting.push_back(t);
        }
        // The index refers to m_queue as well, because waiting was filled in the same order and
        // the lock is held until the request is taken out.
        const int chosenIndex = ChooseTurn(waiting, tokens, now);
        if (chosenIndex < 0) {
            if (!m_queue.empty()) {
                // What may change the choice: a backoff that ends, the next token, a newcomer that is one no more
                // (a submission wakes the loop too).
                if (tokens <= GuessBudget::kReserve)
                    nextLook = std::min(nextLook, m_budget.NextGainAtMs(now));
                // Neither a try abandoned by its connection nor an address that stops being a newcomer wakes the
                // loop: it looks again soon while anything waits.
                nextLook = std::min(nextLook, now + kLookAgainMs);
            }
            // Only an empty queue leaves the maximum, so this wait needs a submission or the stop
            // to end it. Otherwise a backoff ending in 90 ms gives a wait of at most 90 ms, and
            // one ending in 900 ms at most 250.
            if (nextLook == std::numeric_limits<int64_t>::max())
                m_wake.wait(lock);
            else
                // A new submission wakes the loop early; otherwise it looks again when the first change is due.
                m_wake.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(1, nextLook - now)));
            continue;
        }
        auto chosen = m_queue.begin() + chosenIndex;
        Request request = std::move(*chosen);
        m_queue.erase(chosen);
        // The token is paid before the check and given back if the try proves right, so only wrong
        // tries use up the budget.
        m_budget.Take(now);
        // Submissions and queries can go on during a slow check; the request was moved out of the
        // queue, so they cannot disturb it.
        lock.unlock();
        const bool accepted =
            request.proof ? request.proof()
                          : m_check(reinterpret_cast<const uint8_t*>(request.field.data()), request.field.size());
        lock.lock();
        // The clock is read again below, since now dates from before the check.
        if (accepted) {
            m_backoff.RecordSuccess(request.peer);
            m_record.ProvedRight(request.peer, m_clock());
            m_budget.GiveBack(m_clock());
        } else {
            m_backoff.RecordFailure(request.peer, m_clock());
            m_record.Wrong(request.peer);
        }
        // Finished last and still under the lock, so whoever sees the result finds Standing() and
        // Failures() already updated.
        request.ticket->Finish(accepted);
    }
}
