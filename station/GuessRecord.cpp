/*
 * Counts peers' tries in m_table and keeps the time each last proved right in m_trusted. Submitted
 * adds a try, Wrong marks the record and ends the trust, and ProvedRight deletes the record and
 * renews the trust. The const queries compare stored times with nowMs and delete nothing, so
 * expired entries stay in the tables until a later call replaces or evicts them.
 */
#include "station/GuessRecord.h"

#include <algorithm>

int GuessRecord::Standing(PeerIdentity peer, int64_t nowMs) const {
    const auto it = m_table.find(peer);
    if (it == m_table.end() || nowMs - it->second.lastTryMs >= kRecordMs)
        return 0;
    const Entry& e = it->second;
    if (!e.checkedWrong && nowMs - e.firstTryMs < kCrowdMs)
        return 0;
    return e.unproven;
}

void GuessRecord::Submitted(PeerIdentity peer, int64_t nowMs) {
    auto it = m_table.find(peer);
    // An hour without a try resets the record in place, checkedWrong included, so the count below
    // restarts at 1.
    if (it != m_table.end() && nowMs - it->second.lastTryMs >= kRecordMs)
        it->second = Entry{};
    if (it == m_table.end()) {
        if (m_table.size() >= kTableSize) {
            auto oldest = std::min_element(m_table.begin(), m_table.end(), [](const auto& a, const auto& b) {
                return a.second.lastTryMs < b.second.lastTryMs;
            });
            m_table.erase(oldest);
        }
        it = m_table.emplace(peer, Entry{}).first;
    }
    Entry& e = it->second;
    if (e.unproven == 0)
        e.firstTryMs = nowMs;
    ++e.unproven;
    e.lastTryMs = nowMs;
}

void GuessRecord::Wrong(PeerIdentity peer) {
    m_trusted.erase(peer);
    const auto it = m_table.find(peer);
    if (it != m_table.end())
        it->second.checkedWrong = true;
}

void GuessRecord::ProvedRight(PeerIdentity peer, int64_t nowMs) {
    m_table.erase(peer);
    // A peer already trusted only gets a new time, so nothing needs evicting for it.
    if (m_trusted.size() >= kTableSize && m_trusted.find(peer) == m_trusted.end())
        m_trusted.erase(std::min_element(m_trusted.begin(), m_trusted.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    m_trusted[peer] = nowMs;
}

int GuessRecord::NewAddresses(int64_t nowMs) const {
    return int(std::count_if(m_table.begin(), m_table.end(),
                             [&](const auto& e) { return nowMs - e.second.firstTryMs < kCrowdMs; }));
}

bool GuessRecord::Trusted(PeerIdentity peer, int64_t nowMs) const {
    const auto it = m_trusted.find(peer);
    return it != m_trusted.end() && nowMs - it->second < kTrustedMs;
}
