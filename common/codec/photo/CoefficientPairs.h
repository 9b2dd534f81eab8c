#pragma once
// The per-frame lists of one photo component class (luminance or chrominance): one DC byte per 8 x 8 block, the
// (run, value) pairs of all its blocks and how often each symbol occurs.
//
// Pairs of one block, z = 1..63 in zigzag order: a zero extends the run of zeros, and the 15th zero in a row is
// sent as (15, 0) with the run starting again; a nonzero v after r zeros is (r, v). Trailing (15, 0) pairs are
// dropped and the end of block (0, 0) always follows. A pair's symbol is run * 16 + size class of v.

#include "common/codec/photo/HuffmanCode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace scv2 {

constexpr uint8_t kEndOfBlockSymbol = 0x00;
constexpr uint8_t kFifteenZerosSymbol = 0xF0;

struct CoefficientPairs {
    std::vector<uint8_t> dcBytes;

    // Each pair as symbol | value bits << 8; the number of value bits is the symbol's low four bits.
    const uint32_t* pairs() const { return m_pairs.get(); }
    size_t pairCount() const { return m_size; }
    std::vector<uint32_t> PairList() const { return std::vector<uint32_t>(pairs(), pairs() + pairCount()); }

    void Clear();   // keeps the allocations for the next frame
    void Release(); // gives them back

    // Appends one block as QuantiseBlock left it: `quantised` in natural order (index 0 the DC value, all within
    // +-2047) and `nonzero` with bit z set exactly for the nonzero AC value at zigzag position z.
    void AppendBlock(const int16_t* quantised, uint64_t nonzero);
    // How often each symbol occurs among the pairs (counted from them when asked).
    SymbolCounts Counts() const;

private:
    // A block adds at most 63 value pairs, 4 (15, 0) pairs and the end of block.
    static constexpr size_t kMaxBlockPairs = 68;
    void Grow();

    std::unique_ptr<uint32_t[]> m_pairs;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

inline uint8_t PairSymbol(uint32_t pair) {
    return uint8_t(pair);
}
inline uint32_t PairValueBits(uint32_t pair) {
    return pair >> 8;
}

} // namespace scv2
