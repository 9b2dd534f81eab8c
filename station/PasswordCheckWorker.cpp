#include "station/PasswordCheckWorker.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr size_t kFieldBytes = 32;

} // namespace

PasswordCheckWorker::PasswordCheckWorker(Check check, Clock clock)
    : m_check(std::move(check)), m_clock(clock ? std::move(clock) : Clock(SteadyMs)), m_budget(m_clock()) {
    m_thread = std::thread([this] { Loop(); });
}

PasswordCheckWorker::~PasswordCheckWorker() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<PasswordCheckTicket> PasswordCheckWorker::Submit(PeerIdentity peer, const uint8_t* field,
                                                                 size_t length) {
    auto ticket = std::make_shared<PasswordCheckTicket>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_queue.size() >= kMaxQueued) {
            ticket->Finish(false);
            return ticket;
        }
        const size_t n = length < kFieldBytes ? length : kFieldBytes;
        m_queue.push_back(Request{peer, std::string(reinterpret_cast<const char*>(field), n), {}, ticket});
    }
    m_wake.notify_all();
    return ticket;
}

std::shared_ptr<PasswordCheckTicket> PasswordCheckWorker::SubmitProof(PeerIdentity peer, std::function<bool()> proof) {
    auto ticket = std::make_shared<PasswordCheckTicket>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_queue.size() >= kMaxQueued) {
            ticket->Finish(false);
            return ticket;
        }
        m_queue.push_back(Request{peer, {}, std::move(proof), ticket});
    }
    m_wake.notify_all();
    return ticket;
}

int PasswordCheckWorker::BudgetAvailable() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_budget.Available(m_clock());
}

int PasswordCheckWorker::Failures(PeerIdentity peer) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_backoff.Failures(peer, m_clock());
}

size_t PasswordCheckWorker::Queued() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

void PasswordCheckWorker::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        const int64_t now = m_clock();
        int64_t nextReady = std::numeric_limits<int64_t>::max();
        m_queue.erase(
            std::remove_if(m_queue.begin(), m_queue.end(), [](const Request& r) { return r.ticket->Abandoned(); }),
            m_queue.end());
        auto chosen = m_queue.end();
        // Without a token nothing is checked: the next one wakes the loop (or a submission, which looks again).
        if (!m_queue.empty() && m_budget.Available(now) == 0)
            nextReady = m_budget.NextTokenAtMs(now);
        else
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                const int64_t ready = m_backoff.ReadyAtMs(it->peer, now);
                if (ready <= now) {
                    chosen = it;
                    break;
                }
                nextReady = std::min(nextReady, ready);
            }
        if (chosen == m_queue.end()) {
            if (nextReady == std::numeric_limits<int64_t>::max())
                m_wake.wait(lock);
            else
                // A new submission wakes the loop early; otherwise it looks again when the first wait is over.
                m_wake.wait_for(lock, std::chrono::milliseconds(nextReady - now));
            continue;
        }
        Request request = std::move(*chosen);
        m_queue.erase(chosen);
        m_budget.Take(now);
        lock.unlock();
        const bool accepted =
            request.proof ? request.proof()
                          : m_check(reinterpret_cast<const uint8_t*>(request.field.data()), request.field.size());
        lock.lock();
        if (accepted) {
            m_backoff.RecordSuccess(request.peer);
            m_budget.GiveBack(m_clock());
        } else
            m_backoff.RecordFailure(request.peer, m_clock());
        request.ticket->Finish(accepted);
    }
}
