#pragma once
// A frame's canonical prefix code for photo coefficient symbols, rebuilt from its 28-byte length counts and
// code list (JPEG Annex C with lengths up to 27).
//
// Codes of each length are consecutive numbers in code-list order, shorter lengths first: exactly the tree
// you get from a root with two open children when, for L = 1..27, the first counts[L] open nodes in queue
// order become leaves and every other open node gets two children. Decoding uses that canonical form, so a
// hostile description cannot make a tree of 2^27 nodes.
//
// Two ways to read a symbol: a lookup table on the next kLookupBits bits (as libjpeg-turbo's lookahead
// tables), whose entries for short codes followed by short value bits also carry the decoded coefficient
// value, with the length-by-length search behind it for longer codes; and the length-by-length search alone,
// the plain reference the table is checked against.

#include "common/codec/photo/CoefficientBitReader.h"
#include "common/codec/photo/PhotoHeader.h"

#include <array>
#include <cstdint>

namespace scv2 {

class PrefixCode {
public:
    static constexpr int kLookupBits = 11;

    // What the next kLookupBits bits of a stream say. Where a second short code with its value bits follows
    // the first within the window, the entry carries that one too, so one lookup takes two coefficients.
    // Laid out for the path from one lookup to the next: an entry is one aligned 8-byte load, and the bits to
    // skip are its lowest byte, usable as a shift count as loaded.
    struct alignas(8) Lookup {
        uint8_t pairSkip;    // with a second value: the bits of both; otherwise equal to skip
        uint8_t skip;        // with a value: code and value bits; otherwise the code length (1..kLookupBits),
                             // or 0 when the code is longer or leads nowhere
        int16_t value;       // nonzero when size > 0 and the value bits are within the kLookupBits too: the
                             // coefficient value they give (never 0, since size > 0)
        uint8_t symbol;      // run * 16 + size
        uint8_t second;      // with a second value: its run | 0x10; otherwise 0
        int16_t secondValue; // the second value, or 0
        int codeLength() const { return value != 0 ? skip - (symbol & 15) : skip; }
    };

    // A code in which every symbol is end-of-block (0) and takes no bits: the single-symbol case.
    PrefixCode() { makeSingleSymbol(); }

    void makeSingleSymbol();
    // `list` holds CodeListLength(counts) symbols. False when the counts ask for more codes of some length
    // than there are open nodes left at that depth (the code is then the single-symbol one).
    bool build(const std::array<uint8_t, kLengthCountBytes>& counts, const uint8_t* list);

    bool isSingleSymbol() const { return m_single; }

    // The table entry for the next kLookupBits bits (meaningful only when !isSingleSymbol()).
    const Lookup& lookup(uint32_t nextBits) const { return m_lookup[nextBits]; }

    // The next symbol. A path that leads to no symbol (a description with unused codes) reads as
    // end-of-block after kMaxCodeLength bits.
    unsigned Decode(CoefficientBitReader& bits) const;

    // The same from the next 32 bits of a stream, already peeked: the symbol, and in `length` how many of
    // those bits its code takes (0 in the single-symbol case), so the caller can take the value bits from the
    // same word.
    unsigned decodeWindow(uint32_t window, int& length) const {
        if (m_single) {
            length = 0;
            return 0;
        }
        const Lookup& e = lookup(window >> (32 - kLookupBits));
        if (e.skip != 0) {
            length = e.codeLength();
            return e.symbol;
        }
        return decodeLength(window, kLookupBits + 1, length);
    }

    // The same without the table: length by length from 1. The reference for decodeWindow.
    unsigned decodeWindowPlain(uint32_t window, int& length) const {
        if (m_single) {
            length = 0;
            return 0;
        }
        return decodeLength(window, 1, length);
    }

private:
    // The code of `window` among the lengths from `first` up.
    unsigned decodeLength(uint32_t window, int first, int& length) const;

    bool m_single = true;
    std::array<Lookup, 1 << kLookupBits> m_lookup{};
    std::array<uint32_t, kMaxCodeLength + 1> m_firstCode{}; // first code of each length
    std::array<uint16_t, kMaxCodeLength + 1> m_count{};
    std::array<uint16_t, kMaxCodeLength + 1> m_firstIndex{}; // index in m_symbols of the first code of each length
    std::array<uint8_t, kMaxCodeLength * 255> m_symbols{};
};

} // namespace scv2
