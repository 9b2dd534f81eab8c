// The forward DCT: close to the exact transform, exact at DC, and the vector versions equal to the scalar one.

#include "common/codec/photo/ForwardDct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace scv2;

namespace {

// F(u, v) in double precision, straight from the definition.
std::vector<double> ExactDct(const uint8_t* s) {
    std::vector<double> f(64);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += s[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            // These factors make the transform orthonormal. For a flat block of value a the sum is
            // 64a, and 0.25 * 1/2 * 64a gives 8a, the DC value the flat-block test expects.
            const double cu = u == 0 ? M_SQRT1_2 : 1.0, cv = v == 0 ? M_SQRT1_2 : 1.0;
            f[8 * v + u] = 0.25 * cu * cv * sum;
        }
    return f;
}

// Random blocks, plus the blocks that drive each coefficient to its extremes (255 where its basis function is
// positive, 0 where negative, and the reverse) and full-range noise: they exercise every intermediate's range.
std::vector<uint8_t> TestBlocks() {
    // Gives 64 * 2 extreme blocks, 400 noise blocks and 5 flat ones, 533 in all. The odd total
    // matters to the vector test, which takes this count and one less to cover both parities.
    std::vector<uint8_t> blocks;
    // The fixed seed gives the same blocks on each call, so a block number in a failure message
    // can be looked up again.
    std::mt19937 rng(7);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            for (int polarity = 0; polarity < 2; ++polarity)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const double basis =
                            std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                        // Polarity 0 puts 255 where the basis is zero or positive, and polarity 1
                        // puts 0 there. For u = v = 0 this yields an all-white and an all-black
                        // block.
                        blocks.push_back(uint8_t((basis >= 0) != (polarity == 1) ? 255 : 0));
                    }
    for (int b = 0; b < 400; ++b) {
        // A spread of 0 gives a flat block, and the + 1 below keeps the modulus from being zero.
        // Base 250 with spread 100 draws from 200 to 300, and what exceeds 255 is clamped, so
        // saturated runs occur too.
        const int base = int(rng() % 256), spread = int(rng() % 257);
        for (int i = 0; i < 64; ++i) {
            const int s = base + int(rng() % (spread + 1)) - spread / 2;
            blocks.push_back(uint8_t(s < 0 ? 0 : s > 255 ? 255 : s));
        }
    }
    for (int a : {0, 1, 127, 128, 255})
        blocks.insert(blocks.end(), 64, uint8_t(a));
    return blocks;
}

TEST(ForwardDct, FlatBlockHasOnlyDcOfEightTimesItsValue) {
    for (int a : {0, 100, 255}) {
        std::vector<uint8_t> block(64, uint8_t(a));
        int16_t f[64];
        ForwardDctScalar(block.data(), f, 1);
        EXPECT_EQ(f[0], 8 * a);
        for (int i = 1; i < 64; ++i)
            EXPECT_EQ(f[i], 0) << "value " << a << " coefficient " << i;
    }
}

TEST(ForwardDct, ScalarIsWithinOneOfTheExactTransformAndExactAtDc) {
    const std::vector<uint8_t> blocks = TestBlocks();
    const int n = int(blocks.size() / 64);
    std::vector<int16_t> f(blocks.size());
    ForwardDctScalar(blocks.data(), f.data(), n);
    double worst = 0;
    for (int b = 0; b < n; ++b) {
        const std::vector<double> exact = ExactDct(&blocks[64 * b]);
        int sum = 0;
        for (int i = 0; i < 64; ++i)
            sum += blocks[64 * b + i];
        // Exact at DC means the sum divided by 8 and rounded half up: a sum of 12 is 1.5 exactly
        // and must come out as (12 + 4) >> 3 = 2.
        ASSERT_EQ(f[64 * b], (sum + 4) >> 3) << "block " << b;
        for (int i = 0; i < 64; ++i)
            worst = std::max(worst, std::abs(f[64 * b + i] - exact[i]));
    }
    EXPECT_LE(worst, 1.0);
}

class VectorDct : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(VectorDct, EqualsTheScalarReferenceExactly) {
    // The suite is instantiated for all of kSimdLevels, whatever the machine offers, so a level
    // that cannot run here is skipped before its function is called.
    if (!SimdLevelAvailable(GetParam()))
        GTEST_SKIP() << SimdLevelName(GetParam()) << " is not available here";
    const std::vector<uint8_t> blocks = TestBlocks();
    // Odd counts too: the two-block version finishes a lone last block on its own.
    for (int n : {int(blocks.size() / 64), int(blocks.size() / 64) - 1, 1}) {
        // The output has one spare block filled with a marker value. The check after the
        // comparison reads its first element, which a write running past block n would change.
        std::vector<int16_t> reference(64 * n), vector(64 * n + 64, int16_t(0x5555));
        ForwardDctScalar(blocks.data(), reference.data(), n);
        ForwardDctFor(GetParam())(blocks.data(), vector.data(), n);
        for (int i = 0; i < 64 * n; ++i)
            ASSERT_EQ(vector[i], reference[i]) << "blocks " << n << " block " << i / 64 << " coefficient " << i % 64;
        EXPECT_EQ(vector[64 * n], int16_t(0x5555)) << "wrote past the last block";
    }
}

// The level's name becomes the last part of the test name. GoogleTest needs these suffixes to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Levels, VectorDct, ::testing::ValuesIn(kSimdLevels),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

TEST(ForwardDct, RunTimeChoiceIsTheActiveLevel) {
    // Function pointers are compared, not results: since all levels give equal output, only the
    // pointer shows which one was chosen.
    EXPECT_EQ(ForwardDct(), ForwardDctFor(ActiveSimdLevel()));
    EXPECT_EQ(ForwardDctFor(SimdLevel::Scalar), ForwardDctScalar);
}

} // namespace
