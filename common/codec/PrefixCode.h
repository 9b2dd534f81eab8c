#pragma once
// A frame's canonical prefix code for photo coefficient symbols, rebuilt from its 28-byte length counts and
// code list (JPEG Annex C with lengths up to 27).
//
// Codes of each length are consecutive numbers in code-list order, shorter lengths first: exactly the tree
// you get from a root with two open children when, for L = 1..27, the first counts[L] open nodes in queue
// order become leaves and every other open node gets two children. Decoding uses that canonical form (an
// 11-bit table, then length by length), so a hostile description cannot make a tree of 2^27 nodes.

#include "common/codec/CoefficientBitReader.h"
#include "common/codec/PhotoHeader.h"

#include <array>
#include <cstdint>

namespace scv2 {

class PrefixCode {
public:
    // A code in which every symbol is end-of-block (0) and takes no bits: the single-symbol case.
    PrefixCode() { makeSingleSymbol(); }

    void makeSingleSymbol();
    // `list` holds CodeListLength(counts) symbols. False when the counts ask for more codes of some length
    // than there are open nodes left at that depth (the code is then the single-symbol one).
    bool build(const std::array<uint8_t, kLengthCountBytes>& counts, const uint8_t* list);

    // The next symbol. A path that leads to no symbol (a description with unused codes) reads as
    // end-of-block after kMaxCodeLength bits.
    unsigned decode(CoefficientBitReader& bits) const {
        if (m_single)
            return 0;
        const FastEntry e = m_fast[bits.peek(kFastBits)];
        if (e.length != 0) {
            bits.skip(e.length);
            return e.symbol;
        }
        return decodeLong(bits);
    }

    // The same from the next 32 bits of a stream, already peeked: the symbol, and in `length` how many of
    // those bits its code takes (0 in the single-symbol case), so the caller can take the value bits from the
    // same word.
    unsigned decodeWindow(uint32_t window, int& length) const {
        if (m_single) {
            length = 0;
            return 0;
        }
        const FastEntry e = m_fast[window >> (32 - kFastBits)];
        if (e.length != 0) {
            length = e.length;
            return e.symbol;
        }
        return decodeLongWindow(window, length);
    }

private:
    static constexpr int kFastBits = 11;
    struct FastEntry {
        uint8_t symbol;
        uint8_t length; // 0: the code is longer than kFastBits (or unused)
    };

    unsigned decodeLong(CoefficientBitReader& bits) const;
    unsigned decodeLongWindow(uint32_t window, int& length) const;

    bool m_single = true;
    std::array<FastEntry, 1 << kFastBits> m_fast{};
    std::array<uint32_t, kMaxCodeLength + 1> m_firstCode{}; // first code of each length
    std::array<uint16_t, kMaxCodeLength + 1> m_count{};
    std::array<uint16_t, kMaxCodeLength + 1>
        m_firstIndex{}; // index in m_symbols of the first code of each length
    std::array<uint8_t, kMaxCodeLength * 255> m_symbols{};
};

} // namespace scv2
