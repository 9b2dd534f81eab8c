#pragma once
// Writes codes most significant bit first into a buffer of known capacity; bytes fill from their most
// significant bit and the last partial byte is padded with zero bits.
//
// Fast path: after each code the pending bits are stored as one 8-byte big-endian word and the position moves
// by the whole bytes among them (no branch on the bit count). Bytes past the position may be written with
// leftovers; Finish rewrites the last partial byte and the caller owns what lies beyond. The last 8 bytes of the
// capacity are written byte by byte, so nothing past the capacity is touched.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scv2 {

class BitWriter {
public:
    BitWriter(uint8_t* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

    // The low n bits of `bits`, 1 <= n <= 56.
    void Put(uint64_t bits, int n) {
        m_pending = m_pending << n | bits; // bits above m_count are already written and fall off below
        m_count += n;
        if (m_pos + 8 <= m_capacity) [[likely]] {
            const uint64_t word = __builtin_bswap64(m_pending << (64 - m_count));
            std::memcpy(m_out + m_pos, &word, 8);
            m_pos += size_t(m_count >> 3);
            m_count &= 7;
        } else {
            while (m_count >= 8 && m_pos < m_capacity) {
                m_count -= 8;
                m_out[m_pos++] = uint8_t(m_pending >> m_count);
            }
        }
    }

    // Writes the partial byte, if any, and returns the bytes written.
    size_t Finish() {
        if (m_count > 0 && m_pos < m_capacity)
            m_out[m_pos++] = uint8_t(m_pending << (8 - m_count));
        m_count = 0;
        return m_pos;
    }

private:
    uint8_t* m_out;
    size_t m_capacity;
    size_t m_pos = 0;
    uint64_t m_pending = 0; // the low m_count bits (m_count < 8 between calls) are not yet final
    int m_count = 0;
};

} // namespace scv2
