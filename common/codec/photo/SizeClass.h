#pragma once
// Size classes of coefficient values: the bit count of |v| (0 for 0, 1 for 1, 2 for 2..3, ... 11 for 1024..2047)
// and the value bits sent after the symbol: v - 2^(size - 1) for v > 0, |v| for v < 0, so the first value bit is
// the sign (1 = negative). One table, built once, for the values a size class can carry.

#include <cstdint>

namespace scv2 {

// Size class 11 carries at most 2047 in either direction.
constexpr int kLargestCoefficient = 2047;

// Entry size << 12 | value bits of v, -2047 <= v <= 2047, at index v & 0xFFF (a 12-bit two's complement index,
// so every int16 maps into the table; -2048 has the entry of -2047).
const uint16_t* SizeClassTable();
inline uint16_t SizeClassOf(const uint16_t* table, int v) {
    return table[unsigned(v) & 0xFFFu];
}

// The same as pair words: size | value bits << 8, the layout CoefficientPairs stores (before adding run << 4).
const uint32_t* SizeClassPairTable();
inline uint32_t SizeClassPairOf(const uint32_t* table, int v) {
    return table[unsigned(v) & 0xFFFu];
}

inline int ClampCoefficient(int v) {
    return v > kLargestCoefficient ? kLargestCoefficient : v < -kLargestCoefficient ? -kLargestCoefficient : v;
}
inline int SizeOf(uint16_t entry) {
    return entry >> 12;
}
inline uint32_t ValueBitsOf(uint16_t entry) {
    return entry & 0xFFFu;
}

// The decoder's side: the value that `size` (1..15) value bits stand for. The first bit is the sign: set = -bits,
// clear = bits + 2^(size - 1).
inline int CoefficientOfBits(uint32_t bits, int size) {
    return (bits >> (size - 1)) & 1 ? -int(bits) : int(bits) + (1 << (size - 1));
}

} // namespace scv2
