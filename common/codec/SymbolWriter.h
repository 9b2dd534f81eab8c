#pragma once
// A packed stream of fixed-width symbols being written: block map (8 bits), colours (4, 8, 12 or 16 bits),
// pattern (1 bit) and pixels. Packing as the frame format fixes it (see SymbolPacking.h); the buffer is zero-filled
// so that a final partial byte and the trailing zero byte are already in place.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

class SymbolWriter {
public:
    // Prepares an empty stream of `capacity` bytes; false when memory is short. The buffer is kept and reused by
    // later frames when it is large enough.
    bool Start(size_t capacity, unsigned bits);

    // Refused (false) when the symbol and the trailing zero byte would not fit the capacity.
    bool Put(uint32_t symbol) {
        if ((m_bits + m_width + 7) / 8 + 1 > m_capacity)
            return false;
        PutUnchecked(symbol);
        return true;
    }
    // 16 symbols of one block's pixel row. Every piece is a whole number of bytes for every width.
    bool PutPiece(const uint16_t* symbols);

    bool Empty() const { return m_bits == 0; }
    uint64_t SymbolCount() const { return m_width ? m_bits / m_width : 0; }
    // Bytes to compress: the packed symbols, a partial byte included, and one zero byte.
    size_t Length() const { return size_t((m_bits + 7) / 8) + 1; }
    const uint8_t* Data() const { return m_buffer.get(); }

private:
    void PutUnchecked(uint32_t symbol);

    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_allocated = 0;
    size_t m_capacity = 0;
    uint64_t m_bits = 0;
    unsigned m_width = 8;
};

} // namespace scv2
