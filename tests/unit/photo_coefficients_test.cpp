// From transformed blocks to what the photo coder sends: quantisers, rounding, size classes, (run, value) pairs.

#include "common/codec/photo/CoefficientPairs.h"
#include "common/codec/photo/PhotoQuantiser.h"
#include "common/codec/photo/SizeClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace scv2;

namespace {

// These tests follow a block's coefficients from quantising to the symbols and value bits that
// stand for them. Coefficients stay in natural order in their arrays, while the nonzero masks are
// indexed by zigzag position: bit z is zigzag position z. That mask, returned by the quantiser,
// has the form AppendBlock takes to find the values to pair. The DC goes its own way: it is
// divided by 16, never sets a mask bit and ends up in dcBytes. The SIMD versions are held to plain
// integer division.
TEST(PhotoQuantiser, Quality95IsAllOnesExceptTheDcSixteen) {
    const PhotoQuantiser luma = PhotoQuantiser::Luminance(95);
    const PhotoQuantiser chroma = PhotoQuantiser::Chrominance(95);
    EXPECT_EQ(luma.q[0], 16);
    // Position 0 is left out because the DC divisor is 16, not 1.
    for (int z = 1; z < 64; ++z) {
        EXPECT_EQ(luma.q[size_t(z)], 1) << z;
        EXPECT_EQ(chroma.q[size_t(z)], 1) << z;
    }
}

TEST(PhotoQuantiser, Quality25UsesTheStoredOrderAtEachZigzagPosition) {
    const PhotoQuantiser luma = PhotoQuantiser::Luminance(25);
    EXPECT_EQ(luma.q[1], (200 * 11 + 50) / 1000); // 2: entry 1 of Table K.1, not entry 8 (12)
    EXPECT_EQ(luma.q[2], 2);                      // (200 * 10 + 50) / 1000
    EXPECT_EQ(luma.q[63], 19);                    // (200 * 99 + 50) / 1000
    const PhotoQuantiser chroma = PhotoQuantiser::Chrominance(25);
    EXPECT_EQ(chroma.q[4], 19); // (200 * 99 + 50) / 1000
}

// F at zigzag position 1 of an otherwise empty block, quantised with Q at that position.
int Quantise(int f, int q) {
    Quantiser table{};
    table.fill(uint16_t(q));
    const PhotoQuantiser p = PhotoQuantiser::From(table);
    int16_t natural[64] = {};
    natural[kZigzagToNatural[1]] = int16_t(f);
    int16_t quantised[64];
    const uint64_t nonzero = QuantiseBlock()(natural, p, quantised);
    // Zigzag position 1 is bit 1, so the mask is 2 when the value survives. The exact comparison
    // also fails if a zero coefficient sets a bit.
    EXPECT_EQ(nonzero, quantised[kZigzagToNatural[1]] != 0 ? 2u : 0u);
    return quantised[kZigzagToNatural[1]];
}

TEST(PhotoQuantiser, RoundsHalfAwayFromZero) {
    struct Case {
        int f, q, expected;
    };
    // Ties exist only for even q: 7 / 2 = 3.5 gives 4 and -7 / 2 gives -4. With q = 255 the
    // turning point is 128: (128 + 127) / 255 = 1, but (127 + 127) / 255 = 0.
    for (const Case& c : std::vector<Case>{{7, 2, 4},
                                           {-7, 2, -4},
                                           {5, 2, 3},
                                           {-5, 2, -3},
                                           {1, 3, 0},
                                           {-1, 3, 0},
                                           {2, 3, 1},
                                           {-2, 3, -1},
                                           {0, 7, 0},
                                           {-2047, 1, -2047},
                                           {100, 255, 0},
                                           {128, 255, 1},
                                           {-128, 255, -1},
                                           {127, 255, 0}})
        EXPECT_EQ(Quantise(c.f, c.q), c.expected) << c.f << " / " << c.q;
}

// Every version against plain division, for every coefficient value and every quantiser.
class QuantiseVersions : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(QuantiseVersions, EqualPlainDivisionForEveryValueAndQuantiser) {
    if (!SimdLevelAvailable(GetParam()))
        GTEST_SKIP() << SimdLevelName(GetParam()) << " is not available here";
    const QuantiseBlockFunction quantise = QuantiseBlockFor(GetParam());
    for (int q = 1; q <= 255; ++q) {
        Quantiser table{};
        table.fill(uint16_t(q));
        const PhotoQuantiser p = PhotoQuantiser::From(table);
        // Every value around the size-class range, and the ends of the 16-bit range, which only clamp.
        for (int f = -2047 - 40; f <= 2047 + 40 + 61; f += 61) {
            // Index 0 is overwritten with a DC below, so a block tests f + 1 to f + 63. The step
            // of 61 is smaller than those 63 values, which leaves no gap between blocks; a step
            // above 63 would.
            int16_t natural[64];
            for (int i = 0; i < 64; ++i)
                natural[i] = int16_t(f + i);
            // True only for the last pass, f = 2122, whose values are replaced by the extremes.
            if (f > 2047 + 40) {
                for (int i = 0; i < 64; ++i)
                    natural[i] = int16_t(i % 4 == 0 ? -32768 : i % 4 == 1 ? 32767 : i % 4 == 2 ? -32767 : 2048);
            }
            // Keeps the DC in 0..2040, so that its sixteenth fits 0..127.
            natural[0] = int16_t(std::abs(f) % 2041);
            int16_t quantised[64];
            const uint64_t nonzero = quantise(natural, p, quantised);
            ASSERT_EQ(quantised[0], natural[0] / 16);
            uint64_t expectedMask = 0;
            for (int z = 1; z < 64; ++z) {
                const int i = kZigzagToNatural[z];
                // Clamping comes before the division, so 32767 with q = 1 must give 2047.
                const int v = std::clamp(int(natural[i]), -2047, 2047);
                // Integer division truncates towards zero, so the negative side divides a positive
                // number and negates it: -5 with q = 2 gives -((1 + 5) / 2) = -3. Zero takes this
                // branch too and stays 0.
                const int expected = v >= 1 ? (v + q / 2) / q : -((q / 2 - v) / q);
                ASSERT_EQ(quantised[i], expected) << v << " / " << q;
                // Widened before the shift because z reaches 63. Bit 0 is never set here, so a
                // version that flags the DC fails.
                expectedMask |= uint64_t(expected != 0) << z;
            }
            ASSERT_EQ(nonzero, expectedMask);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PhotoQuantiser, QuantiseVersions, ::testing::ValuesIn(kSimdLevels),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

TEST(PhotoQuantiser, NaturalMaskBitsMoveToTheirZigzagPositions) {
    for (int z = 0; z < 64; ++z)
        EXPECT_EQ(NaturalToZigzagMask(uint64_t(1) << kZigzagToNatural[z]), uint64_t(1) << z);
    // The loop moves one bit at a time; this checks that all 64 together neither collide nor get
    // lost.
    EXPECT_EQ(NaturalToZigzagMask(~uint64_t(0)), ~uint64_t(0));
}

TEST(PhotoQuantiser, DcByteIsTheDcOverSixteenTruncated) {
    const PhotoQuantiser p = PhotoQuantiser::Luminance(95);
    for (int dc : {0, 15, 16, 800, 2040}) {
        int16_t natural[64] = {};
        natural[0] = int16_t(dc);
        int16_t quantised[64];
        // The mask stays 0 even for a nonzero DC.
        EXPECT_EQ(QuantiseBlock()(natural, p, quantised), 0u);
        EXPECT_EQ(quantised[0], dc / 16);
    }
}

TEST(SizeClass, ValuesAndTheirBits) {
    struct Case {
        int v, size;
        uint32_t bits;
    };
    // The size is the bit length of |v|. The leading 1 of the magnitude is implied, and its place
    // holds the sign: 6 is 110 and becomes 010, while -6 keeps 110.
    for (const Case& c : std::vector<Case>{{0, 0, 0},
                                           {1, 1, 0b0},
                                           {-1, 1, 0b1},
                                           {6, 3, 0b010},
                                           {-6, 3, 0b110},
                                           {2, 2, 0b00},
                                           {-3, 2, 0b11},
                                           {1024, 11, 0},
                                           {-1024, 11, 0b10000000000},
                                           {2047, 11, 0b01111111111},
                                           {-2047, 11, 0b11111111111}}) {
        const uint16_t e = SizeClassOf(SizeClassTable(), c.v);
        EXPECT_EQ(SizeOf(e), c.size) << c.v;
        EXPECT_EQ(ValueBitsOf(e), c.bits) << c.v;
    }
    // What a decoder makes of the bits gives the value back, for every value.
    for (int v = -2047; v <= 2047; ++v) {
        const uint16_t e = SizeClassOf(SizeClassTable(), v);
        const int n = SizeOf(e);
        const int d = int(ValueBitsOf(e));
        // Size 0 is handled first, since it would shift by -1. A clear top bit means positive, and
        // the implied 1 is added back: 010 gives 2 + 4 = 6. A set top bit already completes the
        // magnitude: 110 gives -6.
        const int decoded = n == 0 ? 0 : ((d >> (n - 1)) & 1) == 0 ? d + (1 << (n - 1)) : -d;
        ASSERT_EQ(decoded, v);
    }
}

// Value 0 marks the two special pairs: (15, 0) stands for fifteen zeros and (0, 0) for the end of
// block.
struct Pair {
    int run, value;
    bool operator==(const Pair& o) const { return run == o.run && value == o.value; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Pair.
void PrintTo(const Pair& p, std::ostream* os) {
    *os << "(" << p.run << ", " << p.value << ")";
}

// The pairs of one block, read back from their symbols and value bits.
std::vector<Pair> PairsOf(const std::vector<std::pair<int, int>>& nonzero) {
    int16_t natural[64] = {};
    // A nonzero DC shows that it produces no pair.
    natural[0] = 50;
    uint64_t mask = 0;
    for (const auto& [z, v] : nonzero) {
        natural[kZigzagToNatural[size_t(z)]] = int16_t(v);
        // The mask is built by hand and must match the nonzero values placed in the block.
        mask |= uint64_t(1) << z;
    }
    CoefficientPairs c;
    c.AppendBlock(natural, mask);
    std::vector<Pair> out;
    for (uint32_t p : c.PairList()) {
        // The low four bits of a symbol are the size, the bits above them the run.
        const int n = PairSymbol(p) & 15;
        const int d = int(PairValueBits(p));
        const int v = n == 0 ? 0 : ((d >> (n - 1)) & 1) == 0 ? d + (1 << (n - 1)) : -d;
        out.push_back({PairSymbol(p) >> 4, v});
    }
    return out;
}

// A (15, 0) pair covers 15 positions, not the 16 of JPEG's zero-run symbol. Positions 2 to 62 are
// 61 zeros, hence four such pairs and a run of 1.
TEST(CoefficientPairs, RunsOfFifteenZerosAndTheEndOfBlock) {
    // A flat block: DC only, the end of block alone.
    EXPECT_EQ(PairsOf({}), (std::vector<Pair>{{0, 0}}));
    // 31 zeros and then 5: two runs of fifteen, then (1, 5).
    EXPECT_EQ(PairsOf({{32, 5}}), (std::vector<Pair>{{15, 0}, {15, 0}, {1, 5}, {0, 0}}));
    // Exactly 15 zeros before a value.
    EXPECT_EQ(PairsOf({{16, -3}}), (std::vector<Pair>{{15, 0}, {0, -3}, {0, 0}}));
    // Coefficient 63 set (after 61 zeros): still followed by the end of block.
    EXPECT_EQ(PairsOf({{1, 2}, {63, -1}}),
              (std::vector<Pair>{{0, 2}, {15, 0}, {15, 0}, {15, 0}, {15, 0}, {1, -1}, {0, 0}}));
    // Zeros after the last value, however many, are only the end of block.
    EXPECT_EQ(PairsOf({{2, 1}}), (std::vector<Pair>{{1, 1}, {0, 0}}));
}

TEST(CoefficientPairs, CountsDcBytesAndClear) {
    CoefficientPairs c;
    int16_t natural[64] = {};
    natural[0] = 127;
    natural[kZigzagToNatural[1]] = -6;
    // Mask 2 is zigzag position 1. The value -6 has run 0 and size 3, symbol 0x03; with the end of
    // block each call adds two pairs, four in all.
    c.AppendBlock(natural, 2);
    c.AppendBlock(natural, 2);
    EXPECT_EQ(c.dcBytes, (std::vector<uint8_t>{127, 127}));
    EXPECT_EQ(c.Counts()[0x03], 2u);
    EXPECT_EQ(c.Counts()[kEndOfBlockSymbol], 2u);
    EXPECT_EQ(c.pairCount(), 4u);
    c.Clear();
    EXPECT_EQ(c.pairCount(), 0u);
    EXPECT_TRUE(c.dcBytes.empty());
    EXPECT_EQ(c.Counts()[0x03], 0u);
}

} // namespace
