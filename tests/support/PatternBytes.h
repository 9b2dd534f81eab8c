#pragma once
// Payloads that tests can make again from a seed alone: a sender and a checker that agree on the seed agree on every
// byte, so messages are checked whole and in order without keeping copies.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// n bytes of a linear congruential sequence started at seed.
inline std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// A payload size between 1 and 60000 bytes chosen by the seed.
inline size_t PatternSize(uint32_t seed) {
    return 1 + (seed * 7717u) % 60000;
}

} // namespace testsupport
