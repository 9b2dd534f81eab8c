#include "station/DiscoveryRateLimit.h"

#include <algorithm>
#include <iterator>

void DiscoveryRateLimit::Bucket::Refill(int64_t nowMs, int64_t perSecond, int64_t burst) {
    if (nowMs > refilledMs)
        milliTokens = std::min(burst * 1000, milliTokens + (nowMs - refilledMs) * perSecond);
    refilledMs = std::max(refilledMs, nowMs);
}

void DiscoveryRateLimit::ForgetIdle(int64_t nowMs) {
    // At most one sweep every 100 ms, so a flood of new addresses does not make every query walk the table.
    if (nowMs - m_sweptMs < 100)
        return;
    m_sweptMs = nowMs;
    for (auto it = m_table.begin(); it != m_table.end();) {
        const Entry& e = it->second;
        // An address seen only in passing (one forged query) goes after a second; others after kForgetMs.
        const bool passing = e.lastMs - e.firstMs < kEstablishedMs && nowMs - e.lastMs >= kEstablishedMs;
        it = passing || nowMs - e.lastMs >= kForgetMs ? m_table.erase(it) : std::next(it);
    }
}

uint64_t DiscoveryRateLimit::SourceKey(const PeerIdentity& peer) const {
    return m_limits.perPort ? uint64_t(peer.Address()) << 16 | peer.Port() : uint64_t(peer.Address());
}

bool DiscoveryRateLimit::Allow(PeerIdentity peer, int64_t nowMs) {
    if (!m_started) {
        m_started = true;
        m_overall.refilledMs = nowMs;
        m_sweptMs = nowMs;
    }
    m_overall.Refill(nowMs, m_limits.overallPerSecond, m_limits.overallBurst);

    const uint64_t source = SourceKey(peer);
    auto it = m_table.find(source);
    if (it == m_table.end()) {
        if (m_table.size() >= kTableSize)
            ForgetIdle(nowMs);
        if (m_table.size() < kTableSize) {
            Entry fresh;
            fresh.bucket = Bucket{m_limits.perAddressBurst * 1000, nowMs};
            fresh.firstMs = nowMs;
            it = m_table.emplace(source, fresh).first;
        }
    }
    Entry* entry = it != m_table.end() ? &it->second : nullptr;
    if (entry) {
        entry->lastMs = nowMs;
        entry->bucket.Refill(nowMs, m_limits.perAddressPerSecond, m_limits.perAddressBurst);
        if (entry->bucket.milliTokens < 1000)
            return false;
    }
    const bool light =
        entry && nowMs - entry->firstMs >= kEstablishedMs && entry->bucket.milliTokens >= kLightTokens * 1000;
    // The address pays for the query whether or not the overall bucket lets it be answered: a busy address
    // stays busy, and never counts as light, however few of its queries are answered.
    if (entry)
        entry->bucket.milliTokens -= 1000;
    const int64_t floor = light ? 1000 : (m_limits.establishedReserve + 1) * 1000;
    if (m_overall.milliTokens < floor)
        return false;
    m_overall.milliTokens -= 1000;
    return true;
}
