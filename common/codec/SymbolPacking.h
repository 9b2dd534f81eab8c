#pragma once
// Sizes of the packed symbol streams (colour, pattern, pixel sections and the block map).
//
// Packing: 1- and 4-bit symbols fill each byte from its most significant bit down, a final partial byte
// padded with zero bits; 8-bit symbols are bytes; 12-bit symbols go in pairs over three bytes
//   byte 0 = low 8 bits of A, byte 1 = (A >> 8) << 4 | (B & 15), byte 2 = B >> 4
// (an unpaired last symbol leaves byte 1's low nibble 0); 16-bit symbols are two bytes, low first.
// Before compression the encoder appends one zero byte after the packed bytes.

#include <cstdint>

namespace scv2 {

// Packed bytes of `count` symbols of `bits` each, the last partial byte included.
constexpr uint64_t PackedSymbolBytes(uint64_t count, unsigned bits) {
    return (count * bits + 7) / 8;
}

// The longest uncompressed stream a conformant encoder writes for `count` symbols: the packed bytes plus the
// trailing zero byte. Encoder streams and decoder readers are both sized with this.
constexpr uint64_t SymbolStreamCapacity(uint64_t count, unsigned bits) {
    return PackedSymbolBytes(count, bits) + 1;
}

} // namespace scv2
