// The per-frame prefix code: the tree's tie rule, the single-symbol case, the 27-bit limit, canonical codes.

#include "common/codec/photo/HuffmanCode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace scv2;

namespace {

SymbolCounts Counts(const std::map<int, uint32_t>& m) {
    SymbolCounts c{};
    for (const auto& [s, n] : m)
        c[size_t(s)] = n;
    return c;
}

// Kraft sum in units of 2^-27: a complete code sums to exactly 2^27.
uint64_t KraftSum(const HuffmanCode& h) {
    uint64_t sum = 0;
    for (int s = 0; s < 256; ++s)
        if (h.length[s] > 0)
            sum += uint64_t(1) << (kMaxCodeLength - h.length[s]);
    return sum;
}

std::string Bits(uint32_t code, int length) {
    std::string s;
    for (int i = length - 1; i >= 0; --i)
        s += char('0' + ((code >> i) & 1));
    return s;
}

TEST(HuffmanCode, EqualWeightsJoinTheLowerSlotFirst) {
    // 0, 1, 2 weigh 1 and 3 weighs 2. 0 and 1 join (weight 2, slot 0); then 2 (weight 1) joins the lower of the
    // two nodes of weight 2, slot 0 — taking slot 3 instead would give every symbol length 2.
    const auto lengths = HuffmanTreeLengths(Counts({{0, 1}, {1, 1}, {2, 1}, {3, 2}}));
    EXPECT_EQ(lengths[0], 3);
    EXPECT_EQ(lengths[1], 3);
    EXPECT_EQ(lengths[2], 2);
    EXPECT_EQ(lengths[3], 1);
}

TEST(HuffmanCode, CanonicalCodesFollowLengthThenSymbol) {
    const HuffmanCode h = BuildHuffmanCode(Counts({{0x00, 1}, {0x01, 1}, {0x11, 1}, {0xF0, 2}}));
    EXPECT_EQ(h.lengthCounts[0], 0);
    EXPECT_EQ(h.lengthCounts[1], 1);
    EXPECT_EQ(h.lengthCounts[2], 1);
    EXPECT_EQ(h.lengthCounts[3], 2);
    ASSERT_EQ(h.codeListSize, 4);
    EXPECT_EQ((std::vector<int>(h.codeList.begin(), h.codeList.begin() + 4)),
              (std::vector<int>{0xF0, 0x11, 0x00, 0x01}));
    EXPECT_EQ(Bits(h.code[0xF0], h.length[0xF0]), "0");
    EXPECT_EQ(Bits(h.code[0x11], h.length[0x11]), "10");
    EXPECT_EQ(Bits(h.code[0x00], h.length[0x00]), "110");
    EXPECT_EQ(Bits(h.code[0x01], h.length[0x01]), "111");
}

TEST(HuffmanCode, ALoneSymbolTakesNoBitsAndHasNoCodeList) {
    const HuffmanCode h = BuildHuffmanCode(Counts({{0x00, 8160}}));
    EXPECT_EQ(h.lengthCounts[0], 1);
    for (int l = 1; l < kLengthCountBytes; ++l)
        EXPECT_EQ(h.lengthCounts[size_t(l)], 0);
    EXPECT_EQ(h.codeListSize, 0);
    EXPECT_EQ(h.length[0], 0);
}

TEST(HuffmanCode, TwoSymbolsTakeOneBitEach) {
    const HuffmanCode h = BuildHuffmanCode(Counts({{0x00, 5}, {0x01, 900}}));
    EXPECT_EQ(h.lengthCounts[1], 2);
    EXPECT_EQ(h.code[0x00], 0u);
    EXPECT_EQ(h.code[0x01], 1u);
}

TEST(HuffmanCode, EveryCodeIsCompleteAndCanonical) {
    // Skewed, flat and mixed counts over the symbols a photo class can have.
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SymbolCounts c{};
        uint32_t x = seed;
        for (int s = 0; s < 256; ++s) {
            x = x * 1103515245u + 12345u;
            if ((s & 15) <= 11 && (x >> 28) != 0) {
                c[size_t(s)] = seed == 4 ? 7 : 1 + (x >> 8) % (seed * 5000);
            }
        }
        const HuffmanCode h = BuildHuffmanCode(c);
        EXPECT_EQ(KraftSum(h), uint64_t(1) << kMaxCodeLength) << "seed " << seed;
        // Code list sorted by length then symbol, codes consecutive within a length.
        for (int i = 1; i < h.codeListSize; ++i) {
            const int a = h.codeList[size_t(i - 1)], b = h.codeList[size_t(i)];
            ASSERT_TRUE(h.length[a] < h.length[b] || (h.length[a] == h.length[b] && a < b));
            if (h.length[a] == h.length[b]) {
                EXPECT_EQ(h.code[b], h.code[a] + 1);
            }
        }
    }
}

TEST(HuffmanCode, DeepTreesAreLimitedTo27BitsAndStayComplete) {
    // Fibonacci counts make a chain: 30 symbols give a tree 29 deep.
    SymbolCounts c{};
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 30; ++s) {
        c[size_t(s)] = a;
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    const auto unlimited = HuffmanTreeLengths(c);
    EXPECT_EQ(*std::max_element(unlimited.begin(), unlimited.end()), 29);

    const HuffmanCode h = BuildHuffmanCode(c);
    int longest = 0;
    int total = 0;
    for (int l = 1; l < kLengthCountBytes; ++l)
        total += h.lengthCounts[size_t(l)];
    for (int s = 0; s < 256; ++s)
        longest = std::max(longest, int(h.length[s]));
    EXPECT_EQ(longest, kMaxCodeLength);
    EXPECT_EQ(total, 30);
    EXPECT_EQ(KraftSum(h), uint64_t(1) << kMaxCodeLength);
    // The most frequent symbol keeps the shortest code.
    EXPECT_EQ(h.length[29], 1);
}

} // namespace
