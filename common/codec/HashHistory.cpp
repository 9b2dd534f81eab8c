/*
 * Keeps the recent hashes of each block position in one flat array. Create must succeed before
 * Insert or Touch, which index the array without checking the position.
 */
#include "common/codec/HashHistory.h"

#include <cstring>
#include <new>

namespace scv2 {

bool HashHistory::Create(int positions) {
    if (positions < 0)
        positions = 0;
    if (positions != m_positions || !m_entries) {
        m_entries.reset(new (std::nothrow) Entry[size_t(positions) + 1]);
        if (!m_entries) {
            m_positions = 0;
            return false;
        }
        m_positions = positions;
    }
    Clear();
    return true;
}

void HashHistory::Clear() {
    if (m_entries)
        std::memset(m_entries.get(), 0, sizeof(Entry) * (size_t(m_positions) + 1));
}

void HashHistory::Insert(int position, uint32_t hash) {
    Entry& e = m_entries[size_t(position)];
    // The ranges overlap, hence memmove; the oldest slot is overwritten.
    std::memmove(e.hashes + 1, e.hashes, sizeof(uint32_t) * (kHistoryDepth - 1));
    e.hashes[0] = hash;
    if (e.filled < kHistoryDepth)
        ++e.filled;
}

void HashHistory::Touch(int position, int k) {
    Entry& e = m_entries[size_t(position)];
    // Slot 0 is already in front, and slots from filled on hold no hash, so both leave the order
    // alone.
    if (k <= 0 || k >= e.filled)
        return;
    const uint32_t hash = e.hashes[k];
    std::memmove(e.hashes + 1, e.hashes, sizeof(uint32_t) * size_t(k));
    e.hashes[0] = hash;
}

} // namespace scv2
