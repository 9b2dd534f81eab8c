#pragma once
// Content hash of a block's 256 colour codes: 1 + sum of code[i] * weight[i], modulo 2^32.
// weight[i] = P[i / 17] * P[i % 17] over the 17 factors 1, 2, 3, 5, ..., 53, so weight[0] = 1, weight[1] = 2,
// weight[16] = 53, weight[17] = 2. Blocks with equal codes are taken as equal blocks.

#include <array>
#include <cstddef>
#include <cstdint>

namespace scv2 {

extern const std::array<uint32_t, 256> kBlockHashWeights;

inline uint32_t HashBlockCodes(const uint16_t* codes) {
    uint32_t hash = 1;
    for (int i = 0; i < 256; ++i)
        hash += uint32_t(codes[i]) * kBlockHashWeights[size_t(i)];
    return hash;
}

} // namespace scv2
