/*
 * Unpacks symbols from a byte buffer, one at a time or sixteen at once. Every path advances the
 * same position state, so single and block reads can be mixed freely. The block reads index the
 * data directly only after a length check; otherwise they go symbol by symbol through byteAt,
 * which supplies zeros past the end.
 */
#include "common/codec/SymbolReader.h"

namespace scv2 {

unsigned SymbolReader::readNarrow(int bits) {
    // Most significant bit first; a symbol may straddle two bytes (3-bit symbols).
    unsigned v = 0;
    while (bits > 0) {
        // Takes what the current byte still holds, then goes on in the next. A 3-bit symbol
        // starting at bit 6 gets two bits here and its last bit from the following byte.
        const int avail = 8 - m_bitPos;
        const int take = bits < avail ? bits : avail;
        const unsigned byte = byteAt(m_pos);
        v = v << take | ((byte >> (avail - take)) & ((1u << take) - 1));
        bits -= take;
        m_bitPos += take;
        if (m_bitPos == 8) {
            m_bitPos = 0;
            ++m_pos;
        }
    }
    return v;
}

unsigned SymbolReader::read() {
    switch (m_bits) {
    case 8:
        return byteAt(m_pos++);
    case 16: {
        const unsigned v = byteAt(m_pos) | byteAt(m_pos + 1) << 8;
        m_pos += 2;
        return v;
    }
    case 12:
        // The position stays on the pair's first byte until the second symbol is read, because
        // both need the middle byte. Bytes BC A3 12 give 0xABC, then 0x123.
        if (!m_pairOpen) {
            m_pairOpen = true;
            return byteAt(m_pos) | (byteAt(m_pos + 1) >> 4) << 8;
        } else {
            const unsigned v = (byteAt(m_pos + 1) & 15) | byteAt(m_pos + 2) << 4;
            m_pairOpen = false;
            m_pos += 3;
            return v;
        }
    default:
        return readNarrow(m_bits);
    }
}

void SymbolReader::read16(uint16_t out[16]) {
    // Fast paths when the whole piece is in the data and starts on a byte (or pair) boundary.
    switch (m_bits) {
    case 16:
        if (m_pos + 32 <= m_length) {
            const uint8_t* p = m_data + m_pos;
            for (int i = 0; i < 16; ++i)
                out[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
            m_pos += 32;
            return;
        }
        break;
    case 12:
        // With a pair half read the next symbol is a second one, so the three-byte steps below
        // would be out of phase.
        if (!m_pairOpen && m_pos + 24 <= m_length) {
            const uint8_t* p = m_data + m_pos;
            for (int i = 0; i < 8; ++i) {
                const uint8_t* t = p + 3 * i;
                out[2 * i] = uint16_t(t[0] | (t[1] >> 4) << 8);
                out[2 * i + 1] = uint16_t((t[1] & 15) | t[2] << 4);
            }
            m_pos += 24;
            return;
        }
        break;
    case 8:
        if (m_pos + 16 <= m_length) {
            const uint8_t* p = m_data + m_pos;
            for (int i = 0; i < 16; ++i)
                out[i] = p[i];
            m_pos += 16;
            return;
        }
        break;
    case 4:
        if (m_bitPos == 0 && m_pos + 8 <= m_length) {
            const uint8_t* p = m_data + m_pos;
            for (int i = 0; i < 8; ++i) {
                out[2 * i] = uint16_t(p[i] >> 4);
                out[2 * i + 1] = uint16_t(p[i] & 15);
            }
            m_pos += 8;
            return;
        }
        break;
    default:
        break;
    }
    // Also serves 1- and 3-bit symbols, unaligned starts and pieces cut short by the end of the
    // data.
    for (int i = 0; i < 16; ++i)
        out[i] = uint16_t(read());
}

unsigned SymbolReader::readBits16() {
    // No length check is needed, since byteAt bounds both bytes.
    if (m_bits == 1 && m_bitPos == 0) {
        const unsigned v = byteAt(m_pos) << 8 | byteAt(m_pos + 1);
        m_pos += 2;
        return v;
    }
    unsigned v = 0;
    for (int i = 0; i < 16; ++i)
        v = v << 1 | (read() & 1);
    return v;
}

} // namespace scv2
