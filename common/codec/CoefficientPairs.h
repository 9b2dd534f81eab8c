#pragma once
// The per-frame lists of one photo component class (luminance or chrominance): one DC byte per 8 x 8 block, the
// (run, value) pairs of all its blocks and how often each symbol occurs.
//
// Pairs of one block, z = 1..63 in zigzag order: a zero extends the run of zeros, and the 15th zero in a row is
// sent as (15, 0) with the run starting again; a nonzero v after r zeros is (r, v). Trailing (15, 0) pairs are
// dropped and the end of block (0, 0) always follows. A pair's symbol is run * 16 + size class of v.

#include "common/codec/HuffmanCode.h"

#include <cstdint>
#include <vector>

namespace scv2 {

constexpr uint8_t kEndOfBlockSymbol = 0x00;
constexpr uint8_t kFifteenZerosSymbol = 0xF0;

struct CoefficientPairs {
    std::vector<uint8_t> dcBytes;
    // Each pair as symbol | value bits << 8; the number of value bits is the symbol's low four bits.
    std::vector<uint32_t> pairs;
    SymbolCounts counts{};

    void Clear();  // keeps the allocations for the next frame
    void Release(); // gives them back

    // Appends one block: zigzag[0] is its DC value, zigzag[1..63] the quantised AC values.
    void AppendBlock(const int16_t* zigzag);
};

inline uint8_t PairSymbol(uint32_t pair) { return uint8_t(pair); }
inline uint32_t PairValueBits(uint32_t pair) { return pair >> 8; }

} // namespace scv2
