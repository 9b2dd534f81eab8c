// The one SIMD selector and the kernels it chooses that have no other test: the classifier's pixel analysis and the
// RGB 5-6-5 symbol rows, each held to its scalar reference on blocks that take every branch.

#include "common/codec/BlockAnalysis.h"
#include "common/codec/ColourCoder.h"
#include "common/codec/Rgb565Symbols.h"
#include "common/codec/photo/ForwardDct.h"
#include "common/codec/photo/InverseDct.h"
#include "common/codec/photo/PhotoPixels.h"
#include "common/codec/photo/PhotoQuantiser.h"
#include "common/codec/photo/PhotoSamples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace scv2;

namespace {

// Checks the choice of SIMD level first and the chosen code second. The selector is tried with
// made-up processor levels and settings, then each stage's choice is compared by address with its
// version for the process's active level. The last two tests run the block analysis and the RGB
// rows at each available level on the same generated pixels and require exactly the scalar output.
// The pixels come from fixed seeds, so a failing block or row number means the same data on the
// next run.
TEST(SimdSelection, SettingOnlyLowersTheProcessorsLevel) {
    struct Case {
        SimdLevel processor;
        const char* setting;
        SimdLevel expected;
        bool known;
    };
    // A setting that is unset or empty counts as known and leaves the processor's level alone. A
    // known name gives the lower of the two levels. An unknown name also leaves the processor's
    // level, but is reported through the flag, so a misspelling can be told from no setting.
    const Case cases[] = {
        {SimdLevel::Avx2, nullptr, SimdLevel::Avx2, true},    {SimdLevel::Avx2, "", SimdLevel::Avx2, true},
        {SimdLevel::Avx2, "scalar", SimdLevel::Scalar, true}, {SimdLevel::Avx2, "sse2", SimdLevel::Sse2, true},
        {SimdLevel::Avx2, "sse41", SimdLevel::Sse41, true},   {SimdLevel::Avx2, "avx2", SimdLevel::Avx2, true},
        {SimdLevel::Sse2, "avx2", SimdLevel::Sse2, true}, // never above what the processor has
        {SimdLevel::Sse41, "sse41", SimdLevel::Sse41, true},  {SimdLevel::Scalar, "sse2", SimdLevel::Scalar, true},
        {SimdLevel::Avx2, "AVX2", SimdLevel::Avx2, false}, // names are lower case
        {SimdLevel::Avx2, "avx512", SimdLevel::Avx2, false},  {SimdLevel::Sse41, "sse4.1", SimdLevel::Sse41, false},
        {SimdLevel::Avx2, "scalar ", SimdLevel::Avx2, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that does not write the flag
        // fails the check.
        bool known = !c.known;
        EXPECT_EQ(ChooseSimdLevel(c.processor, c.setting, &known), c.expected)
            << SimdLevelName(c.processor) << " with " << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(known, c.known) << (c.setting ? c.setting : "(unset)");
    }
}

TEST(SimdSelection, NamesRoundTrip) {
    for (SimdLevel level : kSimdLevels)
        EXPECT_EQ(ParseSimdLevel(SimdLevelName(level)), level);
    // The empty string is accepted as a setting, but it is not the name of a level.
    EXPECT_FALSE(ParseSimdLevel("").has_value());
}

TEST(SimdSelection, ProcessUsesTheEnvironmentsLevel) {
    // The expected level is worked out from the same environment variable, so the test also holds
    // when the whole run is started with a lowered level.
    EXPECT_EQ(ActiveSimdLevel(), ChooseSimdLevel(ProcessorSimdLevel(), std::getenv("ORVANE_SIMD")));
    // The comparison relies on the enumerators being declared from the lowest level to the
    // highest.
    EXPECT_LE(ActiveSimdLevel(), ProcessorSimdLevel());
    EXPECT_TRUE(SimdLevelAvailable(SimdLevel::Scalar));
}

// A stage's own choice is its version for the active level, asking for more gives no more, and its scalar version
// is the reference.
template <class Kernel>
void ExpectFollowsTheActiveLevel(const char* stage, Kernel chosen, Kernel (*versionFor)(SimdLevel), Kernel scalar) {
    const SimdLevel active = ActiveSimdLevel();
    EXPECT_EQ(chosen, versionFor(active)) << stage;
    // Even a request for the highest level stops at the active one, so a lowered setting also
    // reaches callers that name a level themselves.
    EXPECT_EQ(versionFor(SimdLevel::Avx2), versionFor(active)) << stage;
    EXPECT_EQ(versionFor(SimdLevel::Scalar), scalar) << stage;
}

// BlockAnalysisFor returns a reference to a set of kernels. Returning its address gives it the
// shape the template expects, and the check becomes whether both are the same object.
const BlockAnalysisKernels* BlockAnalysisAt(SimdLevel level) {
    return &BlockAnalysisFor(level);
}

TEST(SimdSelection, EveryStageFollowsTheActiveLevel) {
    ExpectFollowsTheActiveLevel("forward DCT", ForwardDct(), ForwardDctFor, ForwardDctScalar);
    ExpectFollowsTheActiveLevel("inverse DCT", InverseDct(), InverseDctFor, InverseDct8x8);
    ExpectFollowsTheActiveLevel("photo pixels", PhotoPixels(), PhotoPixelsFor, PhotoPixelsScalar);
    ExpectFollowsTheActiveLevel("quantisation", QuantiseBlock(), QuantiseBlockFor, QuantiseBlockScalar);
    ExpectFollowsTheActiveLevel("photo samples", PhotoBlockSamples(), PhotoBlockSamplesFor, PhotoBlockSamplesScalar);
    ExpectFollowsTheActiveLevel("block analysis", &BlockAnalysis(), BlockAnalysisAt, &kBlockAnalysisScalar);
    ExpectFollowsTheActiveLevel("RGB 5-6-5 rows", Rgb565Row(), Rgb565RowFor, Rgb565RowScalar);
}

// The chooser of a stage with an SSE4.1 version and no SSE2 one keeps the scalar version below SSE4.1.
int g_ran = 0;

TEST(SimdSelection, AStageWithoutALevelsVersionFallsToTheOneBelow) {
    // The two bodies store different numbers, so a linker that merges identical functions cannot
    // give them one address, which would let the wrong pointer pass the comparisons below.
    void (*const scalar)() = [] { g_ran = 1; };
    void (*const sse41)() = [] { g_ran = 41; };
    // The members not named here are null, which is how the chooser sees that a stage has no
    // version for a level.
    const KernelVersions<void (*)()> versions{.scalar = scalar, .sse41 = sse41};
    EXPECT_EQ(ChooseKernel(SimdLevel::Scalar, versions), scalar);
    EXPECT_EQ(ChooseKernel(SimdLevel::Sse2, versions), scalar);
    EXPECT_EQ(ChooseKernel(SimdLevel::Sse41, versions), SimdLevelAvailable(SimdLevel::Sse41) ? sse41 : scalar);
    // There is no AVX2 version either, so the search goes down to SSE4.1, or to scalar where
    // SSE4.1 is not available.
    EXPECT_EQ(ChooseKernel(SimdLevel::Avx2, versions), SimdLevelAvailable(SimdLevel::Sse41) ? sse41 : scalar);
}

// The state is unsigned and wraps at 32 bits, so the sequence depends on the seed alone and is the
// same on every platform.
struct Lcg {
    uint32_t s;
    uint32_t Next() { return s = s * 1664525u + 1013904223u; }
};

// 16 x 16 blocks, 256 pixel words each, that take every branch of the analysis: one colour, colours differing only
// in the lowest bit of a channel (the same colour to the analysis), two colours, a third colour at the very end,
// uniform rows beside mixed ones, and noise.
std::vector<std::vector<uint32_t>> AnalysisBlocks() {
    std::vector<std::vector<uint32_t>> blocks;
    blocks.push_back(std::vector<uint32_t>(256, 0xFF336699u));
    // The two words differ by one in each of the three low bytes: 0x33 and 0x32, 0x66 and 0x67,
    // 0x98 and 0x99. A kernel that compares whole words without masking would count two colours.
    std::vector<uint32_t> lowBits(256, 0xFF336698u);
    for (size_t i = 0; i < 256; i += 3)
        lowBits[i] = 0xFF326799u;
    blocks.push_back(lowBits);
    std::vector<uint32_t> twoColours(256, 0xFFFFFFFFu);
    for (size_t i = 0; i < 256; ++i)
        if ((i / 16 + i % 16) % 5 == 0)
            twoColours[i] = 0xFF000000u;
    blocks.push_back(twoColours);
    std::vector<uint32_t> thirdAtEnd = twoColours;
    // The new colour is in the very last pixel, so a kernel that stops looking once it has two
    // colours, or misses its last group of pixels, gives a different count.
    thirdAtEnd[255] = 0xFF00FF00u;
    blocks.push_back(thirdAtEnd);
    std::vector<uint32_t> secondAtEnd(256, 0xFF102030u);
    secondAtEnd[255] = 0xFF102032u; // the lowest bit set only: still one colour
    blocks.push_back(secondAtEnd);
    secondAtEnd[255] = 0xFF102034u;
    blocks.push_back(secondAtEnd);
    std::vector<uint32_t> rows(256);
    Lcg r{7};
    // Even rows hold one value each, 0x80 to 0x8E in the low byte, and odd rows are random with
    // the top byte forced to 0xFF. Shifting by 8 keeps the random part out of that byte.
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 16; ++x)
            rows[16 * y + x] = y % 2 ? 0xFF000000u | (r.Next() >> 8) : 0xFF808080u + uint32_t(y);
    blocks.push_back(rows);
    // Odd rounds use full random words, top byte included, so a kernel must treat that byte as the
    // scalar one does. Even rounds keep only the low four bits of each colour byte, which gives
    // dark blocks with values close together.
    for (int n = 0; n < 8; ++n) {
        std::vector<uint32_t> noise(256);
        for (uint32_t& w : noise)
            w = n % 2 ? r.Next() : (r.Next() & 0xFF0F0F0Fu) | 0xFF000000u;
        blocks.push_back(noise);
    }
    return blocks;
}

TEST(SimdSelection, BlockAnalysisVersionsGiveTheScalarResults) {
    const ColourCoder* coder = ColourCoder::Instance();
    ASSERT_NE(coder, nullptr);
    const auto blocks = AnalysisBlocks();
    for (SimdLevel level : kSimdLevels) {
        // Running a version the processor lacks could stop the process with an illegal
        // instruction, so such levels are passed over.
        if (!SimdLevelAvailable(level))
            continue;
        const BlockAnalysisKernels& kernels = BlockAnalysisFor(level);
        for (size_t b = 0; b < blocks.size(); ++b) {
            // The block sits in a wider picture, as in a frame.
            std::vector<CPixel> picture(40 * 16, CPixel::FromWord(0xFFABCDEFu));
            // The block takes columns 8 to 23 of 40. A kernel that steps by the wrong stride or
            // reads from the wrong column picks up the filler colour and differs from the
            // reference.
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    picture[size_t(40 * y + 8 + x)] = CPixel::FromWord(blocks[b][size_t(16 * y + x)]);
            BlockScan reference, scan;
            uint16_t referenceCodes[256], codes[256];
            kBlockAnalysisScalar.scan(picture.data() + 8, 40, coder->Table(), referenceCodes, reference);
            kernels.scan(picture.data() + 8, 40, coder->Table(), codes, scan);
            const std::string where = std::string(SimdLevelName(level)) + ", block " + std::to_string(b);
            // These checks are fatal because the words and codes are the input of the calls below.
            // Once they are equal, a later difference lies in the analysis or the sums and not in
            // the scan.
            ASSERT_EQ(0, std::memcmp(reference.words, scan.words, sizeof scan.words)) << where;
            ASSERT_EQ(0, std::memcmp(referenceCodes, codes, sizeof codes)) << where;
            EXPECT_EQ(scan.hash, reference.hash) << where;

            const ColourAnalysis expected = kBlockAnalysisScalar.analyseColours(reference.words, referenceCodes);
            const ColourAnalysis a = kernels.analyseColours(scan.words, codes);
            EXPECT_EQ(a.distinct, expected.distinct) << where;
            EXPECT_EQ(a.edges, expected.edges) << where;
            EXPECT_EQ(a.first, expected.first) << where;
            EXPECT_EQ(a.second, expected.second) << where;

            uint32_t expectedSums[3], sums[3];
            kBlockAnalysisScalar.channelSums(reference.words, expectedSums);
            kernels.channelSums(scan.words, sums);
            EXPECT_EQ(0, std::memcmp(expectedSums, sums, sizeof sums)) << where;
        }
    }
    // The fixture reaches every count of colours.
    BlockScan s;
    uint16_t codes[256];
    // Indexed by the number of distinct colours. The noise blocks hold far more than three, so
    // this relies on the analysis counting no further than 3.
    int seen[4] = {};
    for (const auto& block : blocks) {
        std::vector<CPixel> pixels(256);
        for (size_t i = 0; i < 256; ++i)
            pixels[i] = CPixel::FromWord(block[i]);
        // The stride is 16 here because the block is the whole picture.
        kBlockAnalysisScalar.scan(pixels.data(), 16, coder->Table(), codes, s);
        ++seen[kBlockAnalysisScalar.analyseColours(s.words, codes).distinct];
    }
    EXPECT_GT(seen[1], 1);
    EXPECT_GT(seen[2], 1);
    EXPECT_GT(seen[3], 1);
}

TEST(SimdSelection, Rgb565RowVersionsGiveTheScalarSymbols) {
    Lcg r{11};
    std::vector<CPixel> pixels(16 * 64);
    // The first row alternates all-zero and all-one words, the two ends of each channel's range;
    // the other 63 rows are random.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = CPixel::FromWord(i < 16 ? (i % 2 ? 0xFFFFFFFFu : 0u) : r.Next());
    for (SimdLevel level : kSimdLevels) {
        if (!SimdLevelAvailable(level))
            continue;
        for (size_t row = 0; row < pixels.size() / 16; ++row) {
            uint16_t expected[16], symbols[16];
            Rgb565RowScalar(pixels.data() + 16 * row, expected);
            Rgb565RowFor(level)(pixels.data() + 16 * row, symbols);
            ASSERT_EQ(0, std::memcmp(expected, symbols, sizeof symbols)) << SimdLevelName(level) << " row " << row;
        }
    }
    uint16_t white[16];
    Rgb565RowScalar(pixels.data(), white);
    // The loop above only shows that the versions agree. These two values pin the scalar reference
    // itself, and they hold whatever the order of the channels.
    EXPECT_EQ(white[0], 0x0000);
    EXPECT_EQ(white[1], 0xFFFF);
}

} // namespace
