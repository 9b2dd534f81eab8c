#include "common/codec/photo/CoefficientPairs.h"

#include "common/codec/photo/PhotoTables.h"
#include "common/codec/photo/SizeClass.h"

#include <cstring>

namespace scv2 {

void CoefficientPairs::Clear() {
    dcBytes.clear();
    m_size = 0;
}

void CoefficientPairs::Release() {
    std::vector<uint8_t>().swap(dcBytes);
    m_pairs.reset();
    m_size = 0;
    m_capacity = 0;
}

SymbolCounts CoefficientPairs::Counts() const {
    // One histogram pass over the pairs, four tallies used in turn so that equal neighbours do not wait on one
    // counter (cheaper than counting while the pairs are formed).
    std::array<SymbolCounts, 4> tally{};
    const uint32_t* p = m_pairs.get();
    size_t i = 0;
    for (; i + 4 <= m_size; i += 4) {
        ++tally[0][PairSymbol(p[i])];
        ++tally[1][PairSymbol(p[i + 1])];
        ++tally[2][PairSymbol(p[i + 2])];
        ++tally[3][PairSymbol(p[i + 3])];
    }
    for (; i < m_size; ++i)
        ++tally[0][PairSymbol(p[i])];
    SymbolCounts sum{};
    for (const SymbolCounts& c : tally)
        for (size_t s = 0; s < sum.size(); ++s)
            sum[s] += c[s];
    return sum;
}

void CoefficientPairs::Grow() {
    const size_t capacity = m_capacity < 4096 ? 8192 : 2 * m_capacity;
    std::unique_ptr<uint32_t[]> bigger(new uint32_t[capacity]);
    if (m_size > 0)
        std::memcpy(bigger.get(), m_pairs.get(), m_size * sizeof(uint32_t));
    m_pairs = std::move(bigger);
    m_capacity = capacity;
}

void CoefficientPairs::AppendBlock(const int16_t* quantised, uint64_t nonzero) {
    dcBytes.push_back(uint8_t(quantised[0]));
    if (m_capacity - m_size < kMaxBlockPairs)
        Grow();
    // Walk only the nonzero AC values, the runs being the gaps between their positions.
    nonzero &= ~uint64_t(1);
    const uint32_t* sizeClass = SizeClassPairTable();
    const uint8_t* order = kZigzagToNatural.data();
    uint32_t* out = m_pairs.get() + m_size;
    const uint32_t* const start = out;
    int previous = 0;
    while (nonzero != 0) {
        const int z = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        uint32_t run = uint32_t(z - previous - 1);
        previous = z;
        for (; run >= 15; run -= 15)
            *out++ = kFifteenZerosSymbol;
        *out++ = SizeClassPairOf(sizeClass, quantised[order[z]]) | run << 4;
    }
    *out++ = kEndOfBlockSymbol;
    m_size += size_t(out - start);
}

} // namespace scv2
