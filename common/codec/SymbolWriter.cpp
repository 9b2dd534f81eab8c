/*
 * Packs symbols into a zeroed, reusable buffer, with the bit count as the only write position.
 * Start must succeed first: until then the capacity is 0 and every write is refused. Single
 * symbols and whole pieces may be mixed, as a piece that cannot start on a clean boundary is
 * written symbol by symbol.
 */
#include "common/codec/SymbolWriter.h"

#include <bit>
#include <cstring>
#include <new>

namespace scv2 {

bool SymbolWriter::Start(size_t capacity, unsigned bits) {
    // Even an empty stream has a Length of 1, its zero byte.
    if (capacity < 1)
        capacity = 1;
    if (capacity > m_allocated) {
        m_buffer.reset(new (std::nothrow) uint8_t[capacity]);
        m_allocated = m_buffer ? capacity : 0;
        if (!m_buffer) {
            m_capacity = 0;
            return false;
        }
    }
    // A reused buffer holds old symbols, and the narrow widths OR their bits in, so stale bits
    // would corrupt the new stream.
    std::memset(m_buffer.get(), 0, capacity);
    m_capacity = capacity;
    m_bits = 0;
    m_width = bits;
    return true;
}

void SymbolWriter::PutUnchecked(uint32_t s) {
    uint8_t* b = m_buffer.get();
    const size_t p = size_t(m_bits / 8);
    switch (m_width) {
    case 1:
        b[p] |= uint8_t((s & 1) << (7 - m_bits % 8));
        break;
    case 4:
        b[p] |= uint8_t(m_bits % 8 ? (s & 15) : (s & 15) << 4);
        break;
    case 8:
        b[p] = uint8_t(s);
        break;
    case 12: {
        // Pairs over three bytes: A low byte, A's top nibble over B's low nibble, B's top byte.
        const size_t q = size_t(m_bits / 24) * 3;
        if (m_bits % 24 == 0) {
            b[q] = uint8_t(s);
            b[q + 1] = uint8_t(((s >> 8) & 15) << 4);
        } else {
            b[q + 1] |= uint8_t(s & 15);
            b[q + 2] = uint8_t(s >> 4);
        }
        break;
    }
    case 16:
        b[p] = uint8_t(s);
        b[p + 1] = uint8_t(s >> 8);
        break;
    default:
        break;
    }
    m_bits += m_width;
}

bool SymbolWriter::PutPiece(const uint16_t* s) {
    const uint64_t pieceBits = uint64_t(m_width) * 16;
    // Checked once for all 16 symbols before anything is written, so a refused piece leaves the
    // stream unchanged. A first 4-bit piece needs 8 bytes plus the zero byte, a capacity of 9.
    if ((m_bits + pieceBits + 7) / 8 + 1 > m_capacity)
        return false;
    // An earlier single symbol can leave the stream inside a byte, for example one 4-bit or an odd
    // number of 12-bit symbols; whole-byte stores would then overwrite it.
    if (m_bits % 8) {
        for (int i = 0; i < 16; ++i)
            PutUnchecked(s[i]);
        return true;
    }
    uint8_t* b = m_buffer.get() + m_bits / 8;
    switch (m_width) {
    case 1: {
        unsigned v = 0;
        for (int i = 0; i < 16; ++i)
            v = v << 1 | (s[i] & 1);
        b[0] = uint8_t(v >> 8);
        b[1] = uint8_t(v);
        break;
    }
    case 4:
        for (int i = 0; i < 8; ++i)
            b[i] = uint8_t((s[2 * i] & 15) << 4 | (s[2 * i + 1] & 15));
        break;
    case 8:
        for (int i = 0; i < 16; ++i)
            b[i] = uint8_t(s[i]);
        break;
    case 12:
        if (m_bits % 24 == 0) {
            for (int i = 0; i < 8; ++i) {
                b[3 * i] = uint8_t(s[2 * i]);
                b[3 * i + 1] = uint8_t(((s[2 * i] >> 8) & 15) << 4 | (s[2 * i + 1] & 15));
                b[3 * i + 2] = uint8_t(s[2 * i + 1] >> 4);
            }
        } else {
            for (int i = 0; i < 16; ++i)
                PutUnchecked(s[i]);
            return true;
        }
        break;
    case 16:
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(b, s, 32); // low byte first is the machine's own order
        } else {
            for (int i = 0; i < 16; ++i) {
                b[2 * i] = uint8_t(s[i]);
                b[2 * i + 1] = uint8_t(s[i] >> 8);
            }
        }
        break;
    default:
        for (int i = 0; i < 16; ++i)
            PutUnchecked(s[i]);
        return true;
    }
    // Only the direct stores get here; the symbol-by-symbol paths return earlier because
    // PutUnchecked has already advanced the count.
    m_bits += pieceBits;
    return true;
}

} // namespace scv2
