#pragma once
// Reads a photo coefficient bit stream: bits from the most significant end of each byte, codes and value bits
// back to back. Past the end of the stream every bit is 0, so a broken stream ends in end-of-block symbols.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scv2 {

class CoefficientBitReader {
public:
    CoefficientBitReader() = default;
    // The data is not owned and must outlive the reads.
    CoefficientBitReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    // The next n bits (1..32) as a number, first bit most significant, without taking them.
    uint32_t peek(int n) {
        if (m_count < n)
            refill();
        return uint32_t(m_window >> (64 - n));
    }
    // The next n bits when at least n are known to be buffered (a peek of n or more since the last skip).
    uint32_t buffered(int n) const { return uint32_t(m_window >> (64 - n)); }
    void skip(int n) {
        m_window <<= n;
        m_count -= n;
    }
    uint32_t read(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

private:
    void refill() {
        if (m_pos + 8 <= m_length) {
            // Eight bytes at once; bits beyond the whole bytes taken are the stream's next bits, so a later
            // refill ORs the same values over them.
            uint64_t v;
            std::memcpy(&v, m_data + m_pos, 8);
            v = __builtin_bswap64(v);
            m_window |= v >> m_count;
            const int bytes = (63 - m_count) >> 3;
            m_pos += size_t(bytes);
            m_count += bytes * 8;
            return;
        }
        while (m_count <= 56) {
            const uint64_t byte = m_pos < m_length ? m_data[m_pos] : 0;
            ++m_pos;
            m_window |= byte << (56 - m_count);
            m_count += 8;
        }
    }

    const uint8_t* m_data = nullptr;
    size_t m_length = 0;
    size_t m_pos = 0;
    uint64_t m_window = 0; // unread bits, left-aligned
    int m_count = 0;       // how many bits of m_window are valid
};

} // namespace scv2
