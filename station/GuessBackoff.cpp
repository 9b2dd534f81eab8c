/*
 * Derives each peer's waiting time from its failure count and last failure time. No timer expires
 * entries: a quiet one reads as zero failures but keeps its place until success or eviction
 * removes it.
 */
#include "station/GuessBackoff.h"

#include <algorithm>

int64_t GuessBackoff::DelayAfter(int failures) {
    if (failures < kFreeFailures)
        return 0;
    // Five failures give 1000 ms, six 2000, ten 32000; eleven would give 64000 and are cut to
    // 60000.
    const int doublings = std::min(failures - kFreeFailures, 16); // 2^16 s is far past the ceiling
    return std::min(kMaxDelayMs, kFirstDelayMs << doublings);
}

int GuessBackoff::Failures(PeerIdentity peer, int64_t nowMs) const {
    const auto it = m_table.find(peer);
    if (it == m_table.end() || nowMs - it->second.lastFailureMs >= kQuietResetMs)
        return 0;
    return it->second.failures;
}

int64_t GuessBackoff::ReadyAtMs(PeerIdentity peer, int64_t nowMs) const {
    const int failures = Failures(peer, nowMs);
    if (failures < kFreeFailures)
        return nowMs;
    // The lookup cannot throw, since a nonzero count means the peer has an entry.
    return std::max(nowMs, m_table.at(peer).lastFailureMs + DelayAfter(failures));
}

void GuessBackoff::RecordFailure(PeerIdentity peer, int64_t nowMs) {
    auto it = m_table.find(peer);
    if (it == m_table.end()) {
        if (m_table.size() >= kTableSize) {
            // A linear scan, reached only when a new peer meets a full table.
            auto oldest = std::min_element(m_table.begin(), m_table.end(), [](const auto& a, const auto& b) {
                return a.second.lastFailureMs < b.second.lastFailureMs;
            });
            m_table.erase(oldest);
        }
        it = m_table.emplace(peer, Entry{}).first;
    }
    Entry& e = it->second;
    if (nowMs - e.lastFailureMs >= kQuietResetMs)
        e.failures = 0;
    ++e.failures;
    e.lastFailureMs = nowMs;
}

void GuessBackoff::RecordSuccess(PeerIdentity peer) {
    m_table.erase(peer);
}
