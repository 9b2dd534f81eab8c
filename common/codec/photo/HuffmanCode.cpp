/*
 * Turns symbol counts into a canonical prefix code. BuildHuffmanCode settles the single-symbol
 * case itself; otherwise HuffmanTreeLengths finds each symbol's depth, LimitCodeLengths folds
 * depths beyond the limit back, and codes are numbered from the lengths alone. The tie-breaking
 * and the symbol order decide the result, so changing either changes the code.
 */
#include "common/codec/photo/HuffmanCode.h"

#include <algorithm>
#include <vector>

namespace scv2 {
namespace {

// The lowest slot holding a node of the smallest weight, skipping `except`; -1 when none.
int LightestSlot(const std::array<uint64_t, 256>& weight, int except) {
    int best = -1;
    for (int s = 0; s < 256; ++s)
        if (weight[s] != 0 && s != except && (best < 0 || weight[s] < weight[best]))
            best = s;
    return best;
}

} // namespace

// No tree is stored: each slot holds a node's weight and next links its leaves, so a join only
// deepens those leaves and concatenates two chains. Weights are 64-bit because sums of 32-bit
// counts can exceed 32 bits.
std::array<int, 256> HuffmanTreeLengths(const SymbolCounts& counts) {
    std::array<uint64_t, 256> weight{};
    std::array<int, 256> next{}; // chains the leaves of the node held in a slot
    std::array<int, 256> depth{};
    for (int s = 0; s < 256; ++s) {
        weight[s] = counts[s];
        next[s] = -1;
    }
    for (;;) {
        const int c1 = LightestSlot(weight, -1);
        const int c2 = c1 < 0 ? -1 : LightestSlot(weight, c1);
        if (c2 < 0)
            break;
        weight[c1] += weight[c2];
        weight[c2] = 0;
        int leaf = c1;
        // Stops on the last leaf of c1's chain, where c2's chain is then attached.
        for (;; leaf = next[leaf]) {
            ++depth[leaf];
            if (next[leaf] < 0)
                break;
        }
        next[leaf] = c2;
        for (leaf = c2; leaf >= 0; leaf = next[leaf])
            ++depth[leaf];
    }
    return depth;
}

void LimitCodeLengths(std::array<int, 256>& lengths, int maxLength) {
    const int longest = *std::max_element(lengths.begin(), lengths.end());
    if (longest <= maxLength)
        return;
    std::vector<int> bits(size_t(longest) + 1, 0);
    for (int l : lengths)
        if (l > 0)
            ++bits[size_t(l)];
    // Works from the deepest level up, as each fold adds a code at level i - 1. With maxLength 2,
    // lengths 1, 2, 3, 3 have j = 1 and become 2, 2, 2, 2.
    for (int i = longest; i > maxLength; --i) {
        while (bits[size_t(i)] > 0) {
            int j = i - 2;
            while (j > 0 && bits[size_t(j)] == 0)
                --j;
            if (j <= 0)
                return; // cannot happen for the lengths of a complete tree of at most 256 leaves
            bits[size_t(i)] -= 2;
            bits[size_t(i - 1)] += 1;
            bits[size_t(j + 1)] += 2;
            bits[size_t(j)] -= 1;
        }
    }
    // Hand the new lengths out in the order of the old ones (shortest first, ties by symbol).
    std::vector<int> symbols;
    for (int s = 0; s < 256; ++s)
        if (lengths[s] > 0)
            symbols.push_back(s);
    std::stable_sort(symbols.begin(), symbols.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
    int length = 1;
    for (int s : symbols) {
        // A fold keeps the number of codes, so one length remains for each symbol and this scan
        // stays inside the vector.
        while (bits[size_t(length)] == 0)
            ++length;
        lengths[s] = length;
        --bits[size_t(length)];
    }
}

HuffmanCode BuildHuffmanCode(const SymbolCounts& counts) {
    HuffmanCode h;
    int used = 0;
    for (uint32_t c : counts)
        used += c != 0;
    // A lone symbol gets no code; the 1 at index 0 marks the case. With no symbols at all, the
    // code below simply yields an empty code.
    if (used == 1) {
        h.lengthCounts[0] = 1;
        return h;
    }
    std::array<int, 256> lengths = HuffmanTreeLengths(counts);
    LimitCodeLengths(lengths, kMaxCodeLength);
    // Shifting after each length makes the next codes start past all shorter prefixes: lengths 1,
    // 2, 2 give 0, 10, 11.
    uint32_t code = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        for (int s = 0; s < 256; ++s) {
            if (lengths[s] != length)
                continue;
            h.code[s] = code++;
            h.length[s] = uint8_t(length);
            h.codeList[size_t(h.codeListSize++)] = uint8_t(s);
            ++h.lengthCounts[size_t(length)];
        }
        code <<= 1;
    }
    return h;
}

} // namespace scv2
