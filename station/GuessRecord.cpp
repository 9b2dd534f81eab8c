#include "station/GuessRecord.h"

#include <algorithm>
#include <limits>

int GuessRecord::Standing(PeerIdentity peer, int64_t nowMs) const {
    const auto it = m_table.find(peer);
    if (it == m_table.end() || nowMs - it->second.lastTryMs >= kRecordMs)
        return 0;
    return it->second.unproven;
}

int GuessRecord::Submitted(PeerIdentity peer, uint64_t tryId, int64_t nowMs) {
    const int before = Standing(peer, nowMs);
    auto it = m_table.find(peer);
    if (it == m_table.end()) {
        if (m_table.size() >= kTableSize) {
            auto oldest = std::min_element(m_table.begin(), m_table.end(), [](const auto& a, const auto& b) {
                return a.second.lastTryMs < b.second.lastTryMs;
            });
            m_table.erase(oldest);
        }
        it = m_table.emplace(peer, Entry{}).first;
    }
    it->second.unproven = before + 1;
    it->second.lastTryMs = nowMs;
    if (before == 0) {
        DropOldNewcomers(nowMs);
        if (m_newcomers.size() >= kCrowdSize)
            m_newcomers.pop_front(); // a crowd that large stays a crowd without its oldest
        m_newcomers.push_back(Newcomer{tryId, nowMs});
    }
    return before;
}

void GuessRecord::ProvedRight(PeerIdentity peer, uint64_t tryId) {
    m_table.erase(peer);
    m_newcomers.erase(
        std::remove_if(m_newcomers.begin(), m_newcomers.end(), [&](const Newcomer& n) { return n.tryId == tryId; }),
        m_newcomers.end());
}

void GuessRecord::DropOldNewcomers(int64_t nowMs) {
    while (!m_newcomers.empty() && nowMs - m_newcomers.front().atMs >= kCrowdMs)
        m_newcomers.pop_front();
}

int GuessRecord::OtherNewcomers(uint64_t tryId, int64_t nowMs) {
    DropOldNewcomers(nowMs);
    const bool among =
        std::any_of(m_newcomers.begin(), m_newcomers.end(), [&](const Newcomer& n) { return n.tryId == tryId; });
    return among ? int(m_newcomers.size()) - 1 : -1;
}

int64_t GuessRecord::CrowdChangesAtMs() const {
    return m_newcomers.empty() ? std::numeric_limits<int64_t>::max() : m_newcomers.front().atMs + kCrowdMs;
}
