/*
 * Collects a frame's quantised blocks as DC bytes and run/value pairs, counting symbols along the
 * way so that counts always match the pairs.
 */
#include "common/codec/CoefficientPairs.h"

#include "common/codec/SizeClass.h"

namespace scv2 {

void CoefficientPairs::Clear() {
    dcBytes.clear();
    pairs.clear();
    counts.fill(0);
}

void CoefficientPairs::Release() {
    // Swapping with a temporary gives up the capacity, which clear() would keep.
    std::vector<uint8_t>().swap(dcBytes);
    std::vector<uint32_t>().swap(pairs);
    counts.fill(0);
}

void CoefficientPairs::AppendBlock(const int16_t* zigzag) {
    dcBytes.push_back(uint8_t(zigzag[0]));
    const uint16_t* sizeClass = SizeClassTable();
    // A block holds at most 63 value pairs, 4 (15, 0) pairs and the end of block.
    uint32_t block[68];
    int n = 0;
    int run = 0;
    for (int z = 1; z < 64; ++z) {
        const int v = zigzag[z];
        if (v == 0) {
            ++run;
            continue;
        }
        // Full runs are written only when a nonzero value follows, so trailing zeros add none: 32
        // zeros, then a value, give two (15, 0) pairs and run 2.
        for (; run >= 15; run -= 15)
            block[n++] = kFifteenZerosSymbol;
        const uint16_t entry = sizeClass[ClampCoefficient(v)];
        block[n++] = uint32_t(run << 4 | SizeOf(entry)) | ValueBitsOf(entry) << 8;
        run = 0;
    }
    block[n++] = kEndOfBlockSymbol;
    for (int i = 0; i < n; ++i)
        ++counts[PairSymbol(block[i])];
    pairs.insert(pairs.end(), block, block + n);
}

} // namespace scv2
