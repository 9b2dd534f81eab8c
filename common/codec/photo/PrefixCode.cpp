#include "common/codec/photo/PrefixCode.h"

#include "common/codec/photo/SizeClass.h"

namespace scv2 {

void PrefixCode::makeSingleSymbol() {
    m_single = true;
    m_count.fill(0);
}

bool PrefixCode::build(const std::array<uint8_t, kLengthCountBytes>& counts, const uint8_t* list) {
    makeSingleSymbol();
    // Open nodes at the current depth: two below the root; those not taken as leaves split in two.
    uint64_t open = 2;
    uint32_t code = 0;
    uint16_t index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        const unsigned n = counts[length];
        if (n > open)
            return false;
        m_firstCode[length] = code;
        m_count[length] = uint16_t(n);
        m_firstIndex[length] = index;
        for (unsigned i = 0; i < n; ++i)
            m_symbols[index + i] = list[index + i];
        index = uint16_t(index + n);
        code = (code + n) << 1;
        // More open nodes than symbols can ever need: stop counting before the number grows without bound.
        open = (open - n) * 2;
        if (open > (uint64_t(1) << 32))
            open = uint64_t(1) << 32;
    }
    m_single = false;

    for (Lookup& e : m_lookup)
        e = Lookup{0, 0, 0, 0, 0, 0};
    for (int length = 1; length <= kLookupBits; ++length) {
        for (unsigned i = 0; i < m_count[length]; ++i) {
            const uint32_t c = m_firstCode[length] + i;
            const uint8_t symbol = m_symbols[m_firstIndex[length] + i];
            const int size = symbol & 15;
            const int spare = kLookupBits - length;
            for (uint32_t tail = 0; tail < (1u << spare); ++tail) {
                Lookup e{uint8_t(length), uint8_t(length), 0, symbol, 0, 0};
                if (size > 0 && size <= spare) {
                    // The value bits follow the code within the window: decode them here, once per frame,
                    // rather than for every coefficient.
                    e.value = int16_t(CoefficientOfBits(tail >> (spare - size), size));
                    e.skip = uint8_t(length + size);
                    e.pairSkip = e.skip;
                }
                m_lookup[(c << spare) | tail] = e;
            }
        }
    }
    // Second values: the bits after a first one, as far as the window reaches, padded with zeros. The entry
    // found for them holds only when its code and value bits lie within what is known.
    constexpr uint32_t kMask = (1u << kLookupBits) - 1;
    for (uint32_t index = 0; index <= kMask; ++index) {
        Lookup& e = m_lookup[index];
        if (e.value == 0)
            continue;
        const Lookup& next = m_lookup[(index << e.skip) & kMask];
        if (next.value != 0 && e.skip + next.skip <= kLookupBits) {
            e.pairSkip = uint8_t(e.skip + next.skip);
            e.second = uint8_t(0x10 | (next.symbol >> 4));
            e.secondValue = next.value;
        }
    }
    return true;
}

unsigned PrefixCode::Decode(CoefficientBitReader& bits) const {
    int length = 0;
    const unsigned symbol = decodeWindow(bits.peek(32), length);
    bits.skip(length);
    return symbol;
}

unsigned PrefixCode::decodeLength(uint32_t window, int first, int& length) const {
    for (int l = first; l <= kMaxCodeLength; ++l) {
        const uint32_t c = window >> (32 - l);
        const uint32_t offset = c - m_firstCode[l];
        if (c >= m_firstCode[l] && offset < m_count[l]) {
            length = l;
            return m_symbols[m_firstIndex[l] + offset];
        }
    }
    length = kMaxCodeLength;
    return 0;
}

} // namespace scv2
