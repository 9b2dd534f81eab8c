#pragma once
// Writes codes most significant bit first into a byte buffer whose size the caller has checked beforehand;
// bytes fill from their most significant bit and the last partial byte is padded with zero bits.

#include <cstddef>
#include <cstdint>

namespace scv2 {

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : m_out(out) {}

    // The low n bits of `bits`, n <= 48.
    void Put(uint64_t bits, int n) {
        m_pending = m_pending << n | bits;
        m_count += n;
        while (m_count >= 8) {
            m_count -= 8;
            m_out[m_pos++] = uint8_t(m_pending >> m_count);
        }
        m_pending &= (uint64_t(1) << m_count) - 1;
    }

    // Writes the partial byte, if any, and returns the bytes written.
    size_t Finish() {
        if (m_count > 0) {
            m_out[m_pos++] = uint8_t(m_pending << (8 - m_count));
            m_count = 0;
            m_pending = 0;
        }
        return m_pos;
    }

private:
    uint8_t* m_out;
    size_t m_pos = 0;
    uint64_t m_pending = 0;
    int m_count = 0;
};

} // namespace scv2
