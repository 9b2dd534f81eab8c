#pragma once
// The encoder's mirror of the decoder's per-position block history: the hashes of the last 9 contents of every
// block position, slot 0 the most recent. It must change exactly as the decoder's history does: every block not
// sent as a history state inserts its hash, every history state k touches slot k.

#include "common/codec/BlockState.h"

#include <cstdint>
#include <memory>

namespace scv2 {

class HashHistory {
public:
    static constexpr int kNotFound = -1;

    // Empties the history and sizes it for `positions` block positions; false when memory is short.
    bool Create(int positions);
    void Clear();
    int Positions() const { return m_positions; }

    // First slot 0..8 holding `hash`; slots never filled and unused positions never match.
    int Lookup(int position, uint32_t hash) const {
        const Entry& e = m_entries[size_t(position)];
        for (int k = 0; k < e.filled; ++k)
            if (e.hashes[k] == hash)
                return k;
        return kNotFound;
    }
    // Everything moves back by one (slot 8 drops out), slot 0 = hash.
    void Insert(int position, uint32_t hash);
    // Slot k moves to the front, slots 0..k-1 move back by one.
    void Touch(int position, int k);
    int Filled(int position) const { return m_entries[size_t(position)].filled; }
    uint32_t Slot(int position, int k) const { return m_entries[size_t(position)].hashes[k]; }

private:
    struct Entry {
        uint32_t hashes[kHistoryDepth]; // most recent first
        int filled;                     // 0 while the position is unused
    };
    std::unique_ptr<Entry[]> m_entries;
    int m_positions = 0;
};

} // namespace scv2
