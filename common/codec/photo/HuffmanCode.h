#pragma once
// The per-frame prefix code of one photo component class (luminance or chrominance), built from that frame's
// symbol counts.
//
// Tree: the symbols with a nonzero count are the first nodes, each in the slot of its symbol. While more than one
// node is left, the node of smallest weight and the one of next smallest (slots scanned 0..255 with strict
// comparisons, so the lower slot wins a tie) are joined into a node of the summed weight, kept in the slot of the
// smaller; a leaf's depth is its code length. Lengths deeper than 27 bits are then folded back (see Limit below),
// keeping the lengths a complete prefix code. At most 167 symbols ever occur (runs 0..14 with sizes 1..11, the
// end of block and the 15-zero run), so every length count fits its byte.
//
// Canonical codes: lengths 1, 2, ... in turn; the symbols of one length, in increasing symbol order, take the next
// consecutive code values of that length. The symbols in that order are the code list.

#include "common/codec/photo/PhotoHeader.h"

#include <array>
#include <cstdint>

namespace scv2 {

using SymbolCounts = std::array<uint32_t, 256>;

struct HuffmanCode {
    // The photo header's 28-byte field: byte L = codes of length L; byte 0 = 1 for the single-symbol case.
    std::array<uint8_t, kLengthCountBytes> lengthCounts{};
    // The symbols by code length, then by value; codeListSize entries used (0 in the single-symbol case).
    std::array<uint8_t, 256> codeList{};
    int codeListSize = 0;
    // Per symbol: its code (the low `length` bits, sent most significant first) and length; 0 for unused symbols
    // and for the lone symbol of the single-symbol case, which takes no bits.
    std::array<uint32_t, 256> code{};
    std::array<uint8_t, 256> length{};
};

// Code lengths of the tree above, not yet limited (0 for unused symbols and for a lone symbol).
std::array<int, 256> HuffmanTreeLengths(const SymbolCounts& counts);

// Shortens lengths beyond maxLength, keeping the Kraft sum: per pair of deepest codes, one moves up a level and a
// shorter code becomes the parent of the other and itself (JPEG's adjustment, T.81 K.3). Longer codes go to the
// symbols that had longer ones.
void LimitCodeLengths(std::array<int, 256>& lengths, int maxLength);

HuffmanCode BuildHuffmanCode(const SymbolCounts& counts);

} // namespace scv2
