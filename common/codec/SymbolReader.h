#pragma once
// Reads fixed-width symbols from an inflated colour, pattern or pixel section (packing in SymbolPacking.h).
// A read past the end of the data yields 0, so no frame can make a reader leave its buffer.

#include <cstddef>
#include <cstdint>

namespace scv2 {

class SymbolReader {
public:
    SymbolReader() = default;
    // `bits` is 1, 3, 4, 8, 12 or 16. The data is not owned and must outlive the reads.
    SymbolReader(const uint8_t* data, size_t length, int bits) : m_data(data), m_length(length), m_bits(bits) {}

    unsigned read();
    // 16 consecutive symbols: one 16-pixel row piece of a block.
    void read16(uint16_t out[16]);
    // 16 one-bit symbols as a word, the first symbol in bit 15 (pattern sections).
    unsigned readBits16();

private:
    unsigned byteAt(size_t i) const { return i < m_length ? m_data[i] : 0; }
    unsigned readNarrow(int bits);

    const uint8_t* m_data = nullptr;
    size_t m_length = 0;
    int m_bits = 8;
    size_t m_pos = 0;        // current byte
    int m_bitPos = 0;        // bits of the current byte already taken (narrow symbols)
    bool m_pairOpen = false; // 12-bit symbols: the first of a pair was read
};

} // namespace scv2
