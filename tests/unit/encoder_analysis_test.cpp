// Block analysis of the screen encoder: colour codes, the block hash, the hash history and the decisions for each
// kind of block.

#include "common/codec/BlockClassifier.h"
#include "common/codec/BlockHash.h"
#include "common/codec/BlockState.h"
#include "common/codec/ColourCoder.h"
#include "common/codec/HashHistory.h"
#include "tests/support/EncoderPictures.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using namespace scv2;
using encodertest::Rgb;

TEST(ColourCode, KnownColours) {
    struct Case {
        int r, g, b;
        uint16_t code;
    } cases[] = {
        {0, 0, 0, 0},
        {255, 255, 255, 63 << 6},          // Y 255, no colour
        {255, 0, 0, 19 << 6 | 6 << 3 | 3}, // Y 76; blue difference -43 (class -32), red +127 (class +64)
        {0, 0, 255, 7 << 6 | 3 << 3 | 5},  // Y 29; blue +127 (class +64), red -21 (class -16)
        {128, 128, 128, 32 << 6},          // a gray has classes 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, ComputeColourCode(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
}

TEST(ColourCode, TableIgnoresTheLowestBitOfEachChannel) {
    const ColourCoder* coder = ColourCoder::Instance();
    ASSERT_NE(nullptr, coder);
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t w = rng();
        const int r = (w >> 16) & 0xFE, g = (w >> 8) & 0xFE, b = w & 0xFE;
        ASSERT_EQ(ComputeColourCode(r, g, b), coder->CodeOf(w)) << std::hex << w;
        ASSERT_EQ(coder->CodeOf(w), coder->CodeOf(w ^ 0x010101u));
    }
}

TEST(ColourCode, ClassBoundaries) {
    // Gray level 100 with only blue raised: Y moves by 117/1024 per step, so the difference class follows the
    // scaled blue difference; find the colours on each side of the 9/10, 23/24 and 48/49 boundaries.
    int lastClass = -1;
    int changes = 0;
    for (int b = 100; b < 256; ++b) {
        const int y = (601 * 100 + 306 * 100 + 117 * b) >> 10;
        const int x = ((b - y) * 579) >> 10;
        const int cls = (ComputeColourCode(100, 100, b) >> 3) & 7;
        const int expect = x <= 9 ? 0 : x <= 23 ? 1 : x <= 48 ? 2 : 3;
        ASSERT_EQ(expect, cls) << "blue " << b << " difference " << x;
        changes += cls != lastClass;
        lastClass = cls;
    }
    EXPECT_EQ(4, changes);
}

TEST(BlockHash, WeightsAreProductsOfTheSeventeenFactors) {
    EXPECT_EQ(1u, kBlockHashWeights[0]);
    EXPECT_EQ(2u, kBlockHashWeights[1]);
    EXPECT_EQ(53u, kBlockHashWeights[16]);
    EXPECT_EQ(2u, kBlockHashWeights[17]);
    EXPECT_EQ(4u, kBlockHashWeights[18]);
    EXPECT_EQ(47u * 1u, kBlockHashWeights[255]); // (15, 0)
    uint16_t codes[256] = {};
    EXPECT_EQ(1u, HashBlockCodes(codes));
    codes[16] = 3;
    codes[255] = 2;
    EXPECT_EQ(1u + 3 * 53 + 2 * 47, HashBlockCodes(codes));
}

TEST(HashHistory, InsertLookupTouchMirrorTheDecoderOrder) {
    HashHistory h;
    ASSERT_TRUE(h.Create(2));
    EXPECT_EQ(HashHistory::kNotFound, h.Lookup(0, 0)); // unused slots never match, not even hash 0
    for (uint32_t v = 1; v <= 10; ++v)
        h.Insert(0, v);
    // Slot 0 is the most recent; the 10th insert dropped hash 1.
    EXPECT_EQ(0, h.Lookup(0, 10));
    EXPECT_EQ(8, h.Lookup(0, 2));
    EXPECT_EQ(HashHistory::kNotFound, h.Lookup(0, 1));
    h.Touch(0, 8);
    EXPECT_EQ(0, h.Lookup(0, 2));
    EXPECT_EQ(1, h.Lookup(0, 10));
    EXPECT_EQ(8, h.Lookup(0, 3));
    h.Touch(0, 0);
    EXPECT_EQ(0, h.Lookup(0, 2));
    EXPECT_EQ(HashHistory::kNotFound, h.Lookup(1, 10)); // positions are separate
    ASSERT_TRUE(h.Create(2));                           // a key frame empties everything
    EXPECT_EQ(HashHistory::kNotFound, h.Lookup(0, 10));
}

// One classification of a picture with the state of the history kept between calls, as the encoder does.
struct Classifier {
    HashHistory history;
    BlockTable blocks;
    FrameStatistics stats;
    ClassifyParameters params;

    bool Run(CTPImage& img, bool key) {
        const int n = int(img.Width() >> 4) * int(img.Height() >> 4);
        if (key || history.Positions() != n)
            history.Create(n);
        blocks.Allocate(n);
        params.keyFrame = key;
        return BlockClassifier().Classify(img, params, history, blocks, stats) != 0;
    }
    int State(int i) const { return blocks[i].state; }
};

struct BlockCase {
    const char* name;
    std::function<void(CTPImage&)> draw; // draws into a 16 x 16 picture
    int codingType;
    bool photoAllowed;
    bool key;
    int state;
};

class OneBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(OneBlock, GetsItsState) {
    const BlockCase& c = GetParam();
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 16, 16, Rgb(0, 0, 0)));
    c.draw(img);
    Classifier k;
    k.params.codingType = c.codingType;
    k.params.photoAllowed = c.photoAllowed;
    if (c.key) {
        ASSERT_TRUE(k.Run(img, true));
    } else {
        // A delta frame after a key frame of something else, so the block is new to its history.
        CTPImage before;
        ASSERT_TRUE(encodertest::MakePicture(before, 16, 16, Rgb(1, 200, 3)));
        ASSERT_TRUE(k.Run(before, true));
        ASSERT_TRUE(k.Run(img, false));
    }
    EXPECT_EQ(c.state, k.State(0));
}

const CPixel kThree[3] = {Rgb(255, 255, 255), Rgb(200, 0, 0), Rgb(0, 0, 200)};

INSTANTIATE_TEST_SUITE_P(
    Decisions, OneBlock,
    ::testing::Values(
        BlockCase{"OneColour", [](CTPImage&) {}, 5, true, true, kStateSolid},
        BlockCase{"ColoursDifferingInTheLowestBit",
                  [](CTPImage& i) { encodertest::Fill(i, 0, 0, 8, 16, Rgb(1, 1, 1)); }, 5, true, true, kStateSolid},
        BlockCase{"TwoColoursWithOneCode", [](CTPImage& i) { encodertest::Fill(i, 0, 0, 8, 16, Rgb(2, 2, 2)); }, 6,
                  true, true, kStateSolid},
        BlockCase{"TwoColours", [](CTPImage& i) { encodertest::Fill(i, 4, 4, 4, 4, Rgb(255, 255, 255)); }, 6, true,
                  true, kStateTwoColour},
        BlockCase{"ThreeColoursAt110EdgesKey", [](CTPImage& i) { encodertest::BlockWithEdges(i, 0, 0, 110, kThree); },
                  6, true, true, kStateMultiColour},
        BlockCase{"ThreeColoursAt111EdgesKey", [](CTPImage& i) { encodertest::BlockWithEdges(i, 0, 0, 111, kThree); },
                  6, true, true, kStatePhoto},
        BlockCase{"ThreeColoursAt130EdgesDelta", [](CTPImage& i) { encodertest::BlockWithEdges(i, 0, 0, 130, kThree); },
                  6, true, false, kStateMultiColour},
        BlockCase{"PhotographicWithPhotoOff", [](CTPImage& i) { encodertest::Noise(i, 0, 0, 16, 16, 3); }, 6, false,
                  true, kStateSolid},
        BlockCase{"PhotographicType2", [](CTPImage& i) { encodertest::Noise(i, 0, 0, 16, 16, 3); }, 2, true, true,
                  kStateMultiColour},
        BlockCase{"PhotographicType1", [](CTPImage& i) { encodertest::Noise(i, 0, 0, 16, 16, 3); }, 1, true, true,
                  kStateSolid},
        BlockCase{"ThreeColoursType1", [](CTPImage& i) { encodertest::BlockWithEdges(i, 0, 0, 20, kThree); }, 1, true,
                  true, kStateTwoColour},
        // Type 1 compares with 100 when given 110.
        BlockCase{"Type1At101Edges", [](CTPImage& i) { encodertest::BlockWithEdges(i, 0, 0, 101, kThree); }, 1, true,
                  true, kStateSolid}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(BlockDecisions, PhotographicWithoutAPhotoCoderIsMultiColour) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 16, 16, Rgb(0, 0, 0)));
    encodertest::Noise(img, 0, 0, 16, 16, 3);
    Classifier k;
    k.params.codingType = 6;
    k.params.photoCoder = false;
    ASSERT_TRUE(k.Run(img, true));
    EXPECT_EQ(kStateMultiColour, k.State(0));
}

TEST(BlockDecisions, TextOnWhiteIsWhiteFirstAndBlackSecond) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 16, 16, Rgb(255, 255, 255)));
    encodertest::Fill(img, 3, 2, 2, 10, Rgb(0, 0, 0));
    Classifier k;
    k.params.codingType = 6;
    ASSERT_TRUE(k.Run(img, true));
    const BlockRecord& b = k.blocks[0];
    ASSERT_EQ(kStateTwoColour, b.state);
    EXPECT_EQ(0xFFFFFFu, b.firstColour & 0xFFFFFF);
    EXPECT_EQ(0u, b.secondColour & 0xFFFFFF);
    EXPECT_EQ(63 << 6, b.firstCode);
    EXPECT_EQ(0, b.secondCode);
    EXPECT_EQ(0, k.blocks.Codes(0)[2 * 16 + 3]); // text pixels carry the second code
}

TEST(BlockDecisions, EqualGrayPutsTheColourFoundSecondFirst) {
    CTPImage img;
    // Gray (B + 6G + 3R) / 10 of (30, 0, 0) and (0, 0, 90) are both 9.
    ASSERT_TRUE(encodertest::MakePicture(img, 16, 16, Rgb(30, 0, 0)));
    encodertest::Fill(img, 8, 0, 8, 16, Rgb(0, 0, 90));
    Classifier k;
    ASSERT_TRUE(k.Run(img, true));
    ASSERT_EQ(kStateTwoColour, k.State(0));
    EXPECT_EQ(Rgb(0, 0, 90).Word(), k.blocks[0].firstColour);
}

TEST(BlockDecisions, TwoLevelConversionWritesThePicture) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 16, 16, Rgb(0, 0, 0)));
    encodertest::BlockWithEdges(img, 0, 0, 30, kThree); // white, dark red, dark blue
    Classifier k;
    k.params.codingType = 1;
    ASSERT_TRUE(k.Run(img, true));
    const BlockRecord& b = k.blocks[0];
    ASSERT_EQ(kStateTwoColour, b.state);
    EXPECT_EQ(0xFF000000u, b.secondColour);
    EXPECT_EQ(0, b.secondCode);
    // The bright pixels are all white: their average is white and they keep its code.
    EXPECT_EQ(0xFFFFFFu, b.firstColour & 0xFFFFFF);
    for (int i = 0; i < 256; ++i) {
        const uint32_t w = img.GetPixel(i % 16, i / 16);
        if (w == 0xFF000000u)
            EXPECT_EQ(0, k.blocks.Codes(0)[i]);
        else
            EXPECT_EQ(b.firstCode, k.blocks.Codes(0)[i]);
        EXPECT_TRUE(w == 0xFF000000u || (w & 0xFFFFFF) == 0xFFFFFF) << std::hex << w;
    }
}

TEST(BlockDecisions, CopiesAndHistory) {
    // Three blocks in a row, two rows: a | a | b over a | c | b.
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 48, 32, Rgb(10, 20, 30)));
    encodertest::Fill(img, 32, 0, 16, 32, Rgb(200, 100, 0));
    encodertest::Fill(img, 16, 16, 16, 16, Rgb(0, 255, 0));
    Classifier k;
    ASSERT_TRUE(k.Run(img, true));
    const int keyStates[] = {kStateSolid, kStateCopyLeft, kStateSolid, kStateCopyAbove, kStateSolid, kStateCopyAbove};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(keyStates[i], k.State(i)) << i;

    // The same picture as a delta frame: all unchanged.
    ASSERT_TRUE(k.Run(img, false));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(HistoryState(0), k.State(i)) << i;
    EXPECT_EQ(6u, k.stats.count[HistoryState(0)]);

    // Block 4 changes and changes back: the old content is history entry 1.
    encodertest::Fill(img, 16, 16, 16, 16, Rgb(255, 0, 255));
    ASSERT_TRUE(k.Run(img, false));
    EXPECT_EQ(kStateSolid, k.State(4));
    encodertest::Fill(img, 16, 16, 16, 16, Rgb(0, 255, 0));
    ASSERT_TRUE(k.Run(img, false));
    EXPECT_EQ(HistoryState(1), k.State(4));
}

TEST(BlockDecisions, UnchangedRowsOfTheChangeMapAreNotRead) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 32, 48, Rgb(10, 20, 30)));
    Classifier k;
    ASSERT_TRUE(k.Run(img, true));
    // Rows 0 and 2 change in the picture, but the map reports only row 2: row 0 is not looked at.
    encodertest::Fill(img, 0, 0, 32, 16, Rgb(250, 0, 0));
    encodertest::Fill(img, 0, 32, 32, 16, Rgb(0, 250, 0));
    const uint8_t map[3] = {0, 0, 1};
    k.params.changeMap = map;
    k.params.changeMapRows = 3;
    ASSERT_TRUE(k.Run(img, false));
    EXPECT_EQ(HistoryState(0), k.State(0));
    EXPECT_EQ(HistoryState(0), k.State(1));
    EXPECT_FALSE(k.blocks[0].hasHash);
    EXPECT_EQ(kStateSolid, k.State(4));
    EXPECT_EQ(kStateCopyLeft, k.State(5));
    // A key frame reads every row whatever the map says.
    ASSERT_TRUE(k.Run(img, true));
    EXPECT_EQ(kStateSolid, k.State(0));
    // A short map: rows past its end count as changed.
    k.params.changeMapRows = 1;
    encodertest::Fill(img, 0, 16, 32, 16, Rgb(0, 0, 250));
    ASSERT_TRUE(k.Run(img, false));
    EXPECT_EQ(kStateSolid, k.State(2));
}

TEST(BlockDecisions, FewPhotoBlocksInADeltaFrameBecomeMultiColour) {
    for (int photoBlocks : {5, 6}) {
        CTPImage img;
        ASSERT_TRUE(encodertest::MakePicture(img, 128, 16, Rgb(0, 0, 0)));
        Classifier k;
        k.params.codingType = 4; // a palette type, so the histogram is kept
        ASSERT_TRUE(k.Run(img, true));
        for (int i = 0; i < photoBlocks; ++i)
            encodertest::Noise(img, 16 * i, 0, 16, 16, uint32_t(100 + i));
        ASSERT_TRUE(k.Run(img, false));
        const int expect = photoBlocks >= 6 ? kStatePhoto : kStateMultiColour;
        for (int i = 0; i < photoBlocks; ++i)
            EXPECT_EQ(expect, k.State(i)) << photoBlocks << " " << i;
        EXPECT_EQ(photoBlocks >= 6 ? 6u : 0u, k.stats.count[kStatePhoto]);
        EXPECT_EQ(photoBlocks >= 6 ? 0u : 5u, k.stats.count[kStateMultiColour]);
        // Blocks turned into pixels count in the histogram like every other multi-colour block.
        uint32_t total = 0;
        for (uint32_t h : k.stats.histogram)
            total += h;
        EXPECT_EQ(photoBlocks >= 6 ? 0u : 5u * 256u, total);
    }
}

TEST(BlockDecisions, KeyFrameHasNoHistoryStates) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 64, 64, Rgb(0, 0, 0)));
    encodertest::Desktop(img, 5);
    Classifier k;
    ASSERT_TRUE(k.Run(img, true));
    ASSERT_TRUE(k.Run(img, true));
    for (int s = kStateHistory; s < kStateHistory + kHistoryDepth; ++s)
        EXPECT_EQ(0u, k.stats.count[size_t(s)]);
}

} // namespace
