// scv2::ScreenDecoder on hand-built frames: every block state and coding type, runs, history, palettes, photo
// blocks, and the failure rules (what a rejected frame leaves alone).

#include "common/codec/ScreenDecoder.h"
#include "tests/support/FrameBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

using namespace scv2;
using testframes::Block;
using testframes::FrameBuilder;
using testframes::FrameParts;

namespace {

// Raw 5-6-5 symbols, red in the top five bits, green in the middle six and blue in the low five.
// Expected pixels are made from them with Px565.
constexpr uint16_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F, kWhite565 = 0xFFFF;

// Takes the colours in the usual order and places them in the blue, green, red order of CPixel.
// The fourth byte matters because comparisons use the whole word: 5-6-5 colours carry 0 there,
// gray, table and photo colours 255.
uint32_t Rgb(int r, int g, int b, int fourth) {
    return CPixel{uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(fourth)}.Word();
}
// Uses the codec's own conversion, so tests built on it check where a colour lands. The conversion
// itself is checked against written-out numbers in ColourSymbolsOfEveryCodingType.
uint32_t Px565(unsigned s) {
    return Rgb565ToPixel(s).Word();
}

// Returns 1 for an accepted frame and 0 for a refused one. The decoder keeps the history and
// palette, the caller keeps the picture, so a test that sends several frames has to pass the same
// pair each time.
int Decode(scv2::ScreenDecoder& d, const std::vector<uint8_t>& frame, CTPImage& picture) {
    return d.Decode(frame.data(), frame.size(), picture);
}

// Every pixel of block (c, r) has the value `word`.
::testing::AssertionResult BlockIs(const CTPImage& p, int c, int r, uint32_t word) {
    // Stops at the first pixel that differs and names it within its block, which tells a misplaced
    // row from a wrong colour better than a count would.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (p.GetPixel(c * 16 + x, r * 16 + y) != word)
                return ::testing::AssertionFailure()
                       << "block (" << c << ", " << r << ") pixel (" << x << ", " << y << ") is " << std::hex
                       << p.GetPixel(c * 16 + x, r * 16 + y) << ", expected " << word;
    return ::testing::AssertionSuccess();
}

// A 1-block type-6 key frame of one colour, and a delta frame with one state for that block.
std::vector<uint8_t> SolidKey(unsigned colour565, int w = 16, int h = 16) {
    // Blocks other than (0, 0) stay at copy-left, so the colour runs along row 0. It does not
    // reach a second row, whose first block has nothing to its left.
    FrameBuilder b(w, h, kCodingRgb565, true);
    b.solid(0, 0, colour565);
    return b.build();
}
std::vector<uint8_t> OneBlockDelta(uint8_t state, unsigned colour565 = 0) {
    // The state is passed on as a raw byte, so tests can send history states and values without a
    // meaning; the colour matters for a solid block.
    FrameBuilder b(16, 16, kCodingRgb565, false);
    b.state(0, 0, state);
    b.at(0, 0).first = colour565;
    return b.build();
}

} // namespace

TEST(ScreenDecoder, FlatKeyFrameFromOneSolidBlockAndCopies) {
    FrameBuilder b(64, 48, kCodingRgb565, true);
    b.solid(0, 0, kRed565);
    for (int r = 1; r < 3; ++r)
        b.state(0, r, kStateCopyAbove); // the rest stays copy-left
    // Twelve blocks need just one colour symbol: the other sections stay empty, and the decoder
    // has to accept them empty.
    const FrameParts parts = b.parts();
    EXPECT_TRUE(parts.secondColour.empty() && parts.pattern.empty() && parts.pixels.empty() && parts.photo.empty());
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, testframes::Assemble(parts), p));
    EXPECT_EQ(64u, p.Width());
    EXPECT_EQ(48u, p.Height());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(BlockIs(p, c, r, Px565(kRed565)));
}

TEST(ScreenDecoder, PixelsOutsideTheGridAreNotCoded) {
    // 1366 wide: 85 block columns, 6 pixel columns never coded; they keep their value (a new picture is
    // black).
    FrameBuilder b(1366, 20, kCodingRgb565, true);
    // One solid block is enough, as the other 84 copy it from the left, up to pixel column 1359.
    b.solid(0, 0, kWhite565);
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    EXPECT_TRUE(BlockIs(p, 84, 0, Px565(kWhite565)));
    for (int y = 0; y < 20; ++y)
        for (int x = 1360; x < 1366; ++x)
            ASSERT_EQ(0u, p.GetPixel(x, y)) << x << "," << y;
    for (int x = 0; x < 1366; ++x)
        ASSERT_EQ(0u, p.GetPixel(x, 17));

    // A second key frame of the same size must neither recreate nor clear the picture. The marked
    // pixel lies in the uncoded strip, where no block could put it back.
    p.PutPixel(1363, 3, CPixel{1, 2, 3, 4});
    ASSERT_EQ(1, Decode(d, b.build(), p));
    EXPECT_EQ((CPixel{1, 2, 3, 4}.Word()), p.GetPixel(1363, 3));
}

TEST(ScreenDecoder, LargestAcceptedWidthAndHeight) {
    // 8192 is the last size accepted in each direction; HeaderRules refuses 8193. The check looks
    // at the last block, which gets its colour through 511 copies along the long side.
    for (auto [w, h] : {std::pair{8192, 32}, std::pair{32, 8192}}) {
        FrameBuilder b(w, h, kCodingRgb565, true);
        b.solid(0, 0, kGreen565);
        for (int r = 1; r < h / 16; ++r)
            b.state(0, r, kStateCopyAbove);
        scv2::ScreenDecoder d;
        CTPImage p;
        ASSERT_EQ(1, Decode(d, b.build(), p)) << w << " x " << h;
        EXPECT_TRUE(BlockIs(p, w / 16 - 1, h / 16 - 1, Px565(kGreen565))) << w << " x " << h;
        // A delta with no block state set: it shows that the history made for this size also takes
        // the frames that follow the key frame.
        FrameBuilder delta(w, h, kCodingRgb565, false);
        EXPECT_EQ(1, Decode(d, delta.build(), p)) << w << " x " << h;
    }
}

TEST(ScreenDecoder, FramesSmallerThanABlockHaveNoBlocks) {
    // 15 and 9 are both under 16, so the grid is empty. The frame is still valid, and the picture
    // gets its exact size, not one rounded to blocks.
    FrameBuilder b(15, 9, kCodingRgb565, true);
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    EXPECT_EQ(15u, p.Width());
    EXPECT_EQ(9u, p.Height());
}

TEST(ScreenDecoder, ColourSymbolsOfEveryCodingType) {
    struct Case {
        const char* what;
        uint8_t type;
        unsigned symbol;
        uint32_t expected;
    };
    const ColourCodeTable table;
    // The packed code is 2048 + 8 + 4 = 2060, which fits the 12 bits of a colour code symbol. The
    // two palette cases lead to the same entry by way of an index.
    const unsigned code = 32u << 6 | 1u << 3 | 4u;
    // Gray symbols are multiplied by 16: 9 gives 144, and the largest, 15, gives 240 and not 255.
    const Case cases[] = {
        {"gray", kCodingGray, 9, Rgb(144, 144, 144, 255)},
        {"gray with photo", kCodingGrayPhoto, 15, Rgb(240, 240, 240, 255)},
        {"16 palette entry 3", kCodingPalette16, 3, table[code].Word()},
        {"256 palette entry 200", kCodingPalette256, 200, table[code].Word()},
        {"colour code", kCodingColourCode, code, table[code].Word()},
        {"rgb 5-6-5", kCodingRgb565, 0x8410, Rgb(128, 128, 128, 0)},
    };
    for (const Case& c : cases) {
        FrameBuilder b(32, 16, c.type, true);
        b.solid(0, 0, c.symbol);
        if (c.type == kCodingPalette16) {
            std::array<uint16_t, 16> codes{};
            codes[3] = uint16_t(code);
            b.palette16(codes);
        } else if (c.type == kCodingPalette256) {
            Palette codes{};
            for (int i = 0; i < 256; ++i)
                codes[i] = uint16_t(i <= 200 ? i : 200); // increasing, entry 200 is `code` below
            codes[200] = uint16_t(code);
            // A 256 palette is stored as differences, so the entries handed over have to rise: 0
            // to 199, then 2060. The count of 201 leaves out the later entries, whose 200 would be
            // a step down.
            b.palette256(codes, 201);
        }
        scv2::ScreenDecoder d;
        CTPImage p;
        ASSERT_EQ(1, Decode(d, b.build(), p)) << c.what;
        EXPECT_TRUE(BlockIs(p, 0, 0, c.expected)) << c.what;
        EXPECT_TRUE(BlockIs(p, 1, 0, c.expected)) << c.what << " (copy left)";
    }
}

TEST(ScreenDecoder, StreamsEndingInAPartialByteFitTheirReaders) {
    // Three solid blocks with 4- and 12-bit symbols: the packed bytes end in a partial byte and the zero byte
    // follows, one byte more than (bits x blocks / 8 + 1). Such frames must decode.
    struct Case {
        uint8_t type;
        unsigned symbols[3];
    };
    // Three 4-bit symbols are 12 bits: two packed bytes and the zero byte make 3, where 12 / 8 + 1
    // gives 2. Three 12-bit symbols are 36 bits: 5 + 1 = 6 bytes against 36 / 8 + 1 = 5. A limit
    // taken from that division would refuse both frames.
    const Case cases[] = {{kCodingGray, {1, 7, 15}}, {kCodingColourCode, {0x0FFF, 0x0800, 0x0ABC}}};
    const ColourCodeTable table;
    for (const Case& c : cases) {
        FrameBuilder b(48, 16, c.type, true);
        for (int i = 0; i < 3; ++i)
            b.solid(i, 0, c.symbols[i]);
        scv2::ScreenDecoder d;
        CTPImage p;
        ASSERT_EQ(1, Decode(d, b.build(), p)) << "type " << int(c.type);
        for (int i = 0; i < 3; ++i) {
            const uint32_t want =
                c.type == kCodingGray ? GraySymbolToPixel(c.symbols[i]).Word() : table[c.symbols[i]].Word();
            EXPECT_TRUE(BlockIs(p, i, 0, want)) << "type " << int(c.type) << " block " << i;
        }
    }
}

TEST(ScreenDecoder, TwoColourRunInterleavesPatternPiecesRowByRow) {
    FrameBuilder b(48, 16, kCodingRgb565, true);
    Block a, z;
    a.state = z.state = kStateTwoColour;
    a.first = kWhite565;
    a.second = kRed565;
    z.first = kGreen565;
    z.second = kBlue565;
    for (int i = 0; i < 256; ++i) {
        // A set bit picks the second colour, a clear one the first: red on the diagonal of a white
        // block here, blue on the even lines of a green one below.
        a.data[i] = (i % 16) == (i / 16);      // a diagonal
        z.data[i] = (i / 16) % 2 == 0 ? 1 : 0; // every other row
    }
    b.at(0, 0) = a;
    b.at(1, 0) = z;
    // A solid block after the run checks that the colour stream is still in step once both blocks
    // have taken their colours.
    b.solid(2, 0, kBlue565);
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(Px565(x == y ? kRed565 : kWhite565), p.GetPixel(x, y)) << x << "," << y;
            ASSERT_EQ(Px565(y % 2 == 0 ? kBlue565 : kGreen565), p.GetPixel(16 + x, y)) << x << "," << y;
        }
    }
    EXPECT_TRUE(BlockIs(p, 2, 0, Px565(kBlue565)));
}

TEST(ScreenDecoder, MultiColourRunsForEverySymbolWidth) {
    const ColourCodeTable table;
    for (uint8_t type : {kCodingGray, kCodingPalette256, kCodingColourCode, kCodingRgb565}) {
        const int bits = ColourSymbolBits(type);
        FrameBuilder b(64, 32, type, true);
        Palette palette{};
        // Steps of 16 spread the palette over the whole colour table and stay inside it: the last
        // entry is 255 * 16 = 4080, below 4096.
        for (int i = 0; i < 256; ++i)
            palette[i] = uint16_t(i * 16);
        if (type == kCodingPalette256)
            b.palette256(palette, 256);
        // A run of three blocks in row 0 and a single block in row 1 (runs end at the row).
        for (int c : {1, 2, 3, 0}) {
            // Block (0, 0) is solid, so the run in row 0 starts at column 1. The block at (0, 1)
            // comes right after it in the stream and must not be joined to it.
            const int r = c == 0 ? 1 : 0;
            Block& blk = b.at(c, r);
            blk.state = kStateMultiColour;
            for (int i = 0; i < 256; ++i)
                blk.data[i] = uint16_t((i * 37 + c * 11 + r) & ((1u << bits) - 1));
        }
        b.solid(0, 0, 1);
        scv2::ScreenDecoder d;
        CTPImage p;
        ASSERT_EQ(1, Decode(d, b.build(), p)) << "type " << int(type);
        for (int c : {1, 2, 3, 0}) {
            const int r = c == 0 ? 1 : 0;
            for (int i = 0; i < 256; ++i) {
                // The same formula as when the frame was built. Pixels next to each other differ
                // by 37 and blocks next to each other by 11, so a sample taken from the wrong
                // column or the wrong block of the run gives another symbol.
                const unsigned s = unsigned((i * 37 + c * 11 + r) & ((1u << bits) - 1));
                uint32_t want = 0;
                switch (type) {
                case kCodingGray:
                    want = GraySymbolToPixel(s).Word();
                    break;
                case kCodingPalette256:
                    want = table[palette[s]].Word();
                    break;
                case kCodingColourCode:
                    want = table[s].Word();
                    break;
                default:
                    want = Px565(s);
                }
                ASSERT_EQ(want, p.GetPixel(c * 16 + i % 16, r * 16 + i / 16))
                    << "type " << int(type) << " block " << c << "," << r << " pixel " << i;
            }
        }
    }
}

TEST(ScreenDecoder, CopiesAtTheEdgeLeaveTheBlockAlone) {
    // Four different colours, so each block that is left alone or copied can be told by its
    // colour.
    FrameBuilder key(32, 32, kCodingRgb565, true);
    key.solid(0, 0, kRed565);
    key.solid(1, 0, kGreen565);
    key.solid(0, 1, kBlue565);
    key.solid(1, 1, kWhite565);
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, key.build(), p));

    FrameBuilder delta(32, 32, kCodingRgb565, false);
    delta.state(0, 0, kStateCopyLeft);  // column 0: nothing to the left
    delta.state(1, 0, kStateCopyAbove); // row 0: nothing above
    delta.state(0, 1, kStateCopyAbove);
    delta.state(1, 1, kStateCopyLeft); // copies the block just decoded in this frame
    ASSERT_EQ(1, Decode(d, delta.build(), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, Px565(kRed565)));
    EXPECT_TRUE(BlockIs(p, 1, 0, Px565(kGreen565)));
    EXPECT_TRUE(BlockIs(p, 0, 1, Px565(kRed565)));
    // Red and not the blue the key frame put at (0, 1): blocks are decoded in order into the same
    // picture, so a copy sees what this frame has already written.
    EXPECT_TRUE(BlockIs(p, 1, 1, Px565(kRed565)));
}

TEST(ScreenDecoder, UnknownStatesLeaveTheBlockAlone) {
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, SolidKey(kRed565), p));
    // A state without a meaning is not an error: the frame is accepted with 1 and the block keeps
    // its pixels.
    for (uint8_t s : {4, 7, 15, 25, 255}) {
        ASSERT_EQ(1, Decode(d, OneBlockDelta(s), p)) << int(s);
        EXPECT_TRUE(BlockIs(p, 0, 0, Px565(kRed565))) << int(s);
    }
    // States 4 ... 15 still entered the history: entry 0 is the red block again, entry 1 the red of before.
    ASSERT_EQ(1, Decode(d, OneBlockDelta(kStateSolid, kGreen565), p));
    ASSERT_EQ(1, Decode(d, OneBlockDelta(HistoryState(1)), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, Px565(kRed565)));
}

TEST(ScreenDecoder, HistoryRecallsAndReorders) {
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, SolidKey(kRed565), p));                     // [red]
    ASSERT_EQ(1, Decode(d, OneBlockDelta(kStateSolid, kGreen565), p)); // [green, red]
    ASSERT_EQ(1, Decode(d, OneBlockDelta(kStateSolid, kBlue565), p));  // [blue, green, red]
    // The steps build on each other, so their order matters. A recall moves an entry to the front
    // and shifts those before it back by one; it does not add a copy, which is why entry 3 stays
    // empty throughout.
    struct Step {
        uint8_t state;
        uint16_t shows;
    };
    const Step steps[] = {
        {HistoryState(2), kRed565},   // [red, blue, green]
        {HistoryState(2), kGreen565}, // [green, red, blue]
        {HistoryState(1), kRed565},   // [red, green, blue]
        {HistoryState(0), kRed565},   // unchanged
        {HistoryState(3), kRed565},   // entry 3 was never filled: the block stays, nothing moves
        {HistoryState(2), kBlue565},  // [blue, red, green]
    };
    for (const Step& s : steps) {
        ASSERT_EQ(1, Decode(d, OneBlockDelta(s.state), p));
        EXPECT_TRUE(BlockIs(p, 0, 0, Px565(s.shows))) << "state " << int(s.state);
    }
}

TEST(ScreenDecoder, HistoryHoldsNineEntries) {
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, SolidKey(1), p));
    // After colours 1 to 10 the history reads 10, 9 and so on down to 2. Entry 8, the last of
    // nine, is therefore colour 2.
    for (unsigned colour = 2; colour <= 10; ++colour) // ten contents pushed: colour 1 dropped
        ASSERT_EQ(1, Decode(d, OneBlockDelta(kStateSolid, colour), p));
    ASSERT_EQ(1, Decode(d, OneBlockDelta(HistoryState(8)), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, Px565(2)));
}

TEST(ScreenDecoder, KeyFrameEmptiesTheHistory) {
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, SolidKey(kRed565), p));
    ASSERT_EQ(1, Decode(d, OneBlockDelta(kStateSolid, kGreen565), p));
    ASSERT_EQ(1, Decode(d, SolidKey(kBlue565), p)); // [blue] only
    // Entry 1 is empty after the key frame, so the block keeps its blue. If the old entries had
    // survived, green would stand there.
    ASSERT_EQ(1, Decode(d, OneBlockDelta(HistoryState(1)), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, Px565(kBlue565)));
}

TEST(ScreenDecoder, KeyFrameOfAnotherSizeRecreatesPictureAndHistory) {
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, SolidKey(kRed565, 32, 32), p));
    ASSERT_EQ(1, Decode(d, SolidKey(kGreen565, 48, 16), p));
    EXPECT_EQ(48u, p.Width());
    EXPECT_EQ(16u, p.Height());
    EXPECT_TRUE(BlockIs(p, 2, 0, Px565(kGreen565)));
    // A delta is tied to the size of the latest key frame. Its refusal must not harm the new
    // history either, which the 48 x 16 delta after it shows.
    FrameBuilder old(32, 32, kCodingRgb565, false);
    EXPECT_EQ(0, Decode(d, old.build(), p)); // history is for 48 x 16 now
    FrameBuilder now(48, 16, kCodingRgb565, false);
    EXPECT_EQ(1, Decode(d, now.build(), p));
}

TEST(ScreenDecoder, PalettePersistsAcrossFramesAndTypes) {
    const ColourCodeTable table;
    scv2::ScreenDecoder d;
    CTPImage p;
    // A type-6 frame may carry a palette: it is read and kept.
    FrameBuilder six(16, 16, kCodingRgb565, true);
    six.solid(0, 0, kRed565);
    // The first frame does not need this palette for its own colours, and the key frame after it
    // empties the history but not the palette. Symbol 77 then stands for code 77 * 10 = 770.
    Palette codes{};
    for (int i = 0; i < 256; ++i)
        codes[i] = uint16_t(i * 10);
    six.palette256(codes, 256);
    ASSERT_EQ(1, Decode(d, six.build(), p));
    EXPECT_TRUE(d.HasPalette());

    FrameBuilder four(16, 16, kCodingPalette256, true); // key frame without palette: the old one serves
    four.solid(0, 0, 77);
    ASSERT_EQ(1, Decode(d, four.build(), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, table[770].Word()));
}

TEST(ScreenDecoder, PaletteDifferencesWithEscapes) {
    // A difference of 600 is 255, 255, 92; the entries after it are differences of 0.
    std::vector<uint8_t> raw = {5, 255, 255, 92};
    // A byte of 255 adds 254 and says that the difference goes on: 254 + 254 + 92 = 600, so entry
    // 1 is 5 + 600 = 605. Each such byte makes the stream one longer than its 256 entries, hence
    // 256 + 2.
    raw.resize(256 + 2, 0);
    FrameBuilder b(32, 16, kCodingPalette256, true);
    b.paletteDifferences(raw);
    b.solid(0, 0, 1);
    b.solid(1, 0, 0);
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    EXPECT_EQ(5, d.CurrentPalette()[0]);
    EXPECT_EQ(605, d.CurrentPalette()[1]);
    EXPECT_EQ(605, d.CurrentPalette()[255]);
    const ColourCodeTable table;
    EXPECT_TRUE(BlockIs(p, 0, 0, table[605].Word()));
    EXPECT_TRUE(BlockIs(p, 1, 0, table[5].Word()));
}

TEST(ScreenDecoder, PaletteEntryWithoutColourStopsTheFrameThere) {
    // Entry 1 holds 4096: the first block renders, the second stops the frame.
    std::vector<uint8_t> raw = {0};
    // The table ends at code 4095, yet the palette reader lets 4096 through; 4097 is already
    // refused in SectionRules. The value therefore does no harm until a block uses it.
    for (int i = 0; i < 16; ++i)
        raw.push_back(255);
    raw.push_back(32); // 16 * 254 + 32 = 4096
    raw.resize(256 + 16, 0);
    FrameBuilder b(48, 16, kCodingPalette256, true);
    b.paletteDifferences(raw);
    b.solid(0, 0, 0);
    b.solid(1, 0, 1);
    b.solid(2, 0, 0);
    scv2::ScreenDecoder d;
    CTPImage p;
    // The result is 0 although block 0 has been drawn and the palette replaced. This failure shows
    // up while blocks are being drawn, so unlike the frames refused in the RejectedFrame tests it
    // does leave traces.
    EXPECT_EQ(0, Decode(d, b.build(), p));
    EXPECT_EQ(4096, d.CurrentPalette()[1]);
    EXPECT_TRUE(BlockIs(p, 0, 0, ColourCodeTable::ComputeEntry(0).Word()));
    EXPECT_TRUE(BlockIs(p, 1, 0, 0)); // never drawn: the fresh picture's black
}

TEST(ScreenDecoder, PaletteSixteenFromTwentyFourRawBytes) {
    // Sixteen codes of 12 bits are the 24 bytes. They fall from 4095 to 1095, which a stream of
    // differences could not express, so the entries must be read as plain values.
    std::array<uint16_t, 16> codes;
    for (int i = 0; i < 16; ++i)
        codes[i] = uint16_t(0xFFF - i * 200);
    FrameBuilder b(16 * 16, 16, kCodingPalette16, true);
    for (int i = 0; i < 16; ++i)
        b.solid(i, 0, unsigned(i));
    b.palette16(codes);
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    const ColourCodeTable table;
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(BlockIs(p, i, 0, table[codes[i]].Word())) << i;
}

// ---- Failures: what a rejected frame leaves as it was ----

namespace {

// A decoder holding a 32 x 32 red picture and history [red] at every position, and the means to check that a
// rejected frame changed neither.
class RejectedFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // One solid block, one copy-above and two copies from the left give four red blocks.
        FrameBuilder key(32, 32, kCodingRgb565, true);
        key.solid(0, 0, kRed565);
        key.state(0, 1, kStateCopyAbove);
        ASSERT_EQ(1, Decode(d, key.build(), p));
    }
    // Decodes two more frames to look into the history, so it belongs after the last refused frame
    // of a test.
    void ExpectUnchanged() {
        EXPECT_EQ(32u, p.Width());
        EXPECT_EQ(32u, p.Height());
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE(BlockIs(p, c, r, Px565(kRed565)));
        // The history still has one entry per position: a green delta then history 1 shows red again.
        FrameBuilder green(32, 32, kCodingRgb565, false);
        // A trace of a refused frame would show here: had its blue entered the history, position
        // (0, 0) would now hold green, blue, red, and entry 1 would bring back blue.
        green.solid(0, 0, kGreen565);
        ASSERT_EQ(1, Decode(d, green.build(), p));
        FrameBuilder back(32, 32, kCodingRgb565, false);
        back.state(0, 0, HistoryState(1));
        back.state(1, 0, HistoryState(1)); // only one entry: stays red
        ASSERT_EQ(1, Decode(d, back.build(), p));
        EXPECT_TRUE(BlockIs(p, 0, 0, Px565(kRed565)));
        EXPECT_TRUE(BlockIs(p, 1, 0, Px565(kRed565)));
    }
    // Blue on a red picture, so a block drawn by mistake is seen. With the default arguments the
    // frame is valid as it stands, which makes the one edit the reason for the refusal.
    static FrameParts Parts(int w = 32, int h = 32, uint8_t type = kCodingRgb565, bool key = true) {
        FrameBuilder b(w, h, type, key);
        b.solid(0, 0, kBlue565);
        b.solid(1, 0, kBlue565);
        return b.parts();
    }
    // One way of breaking the frame of Parts().
    struct Edit {
        const char* what;
        // Works on the parts before Assemble, which writes the real section sizes into the header.
        // A shortened or replaced section thus has a matching size, and the refusal comes from its
        // content.
        void (*edit)(FrameParts&);
    };
    // Every edited frame is rejected, and none of them changes the picture or the history.
    void ExpectEveryEditRejected(std::span<const Edit> edits) {
        // Each edit starts from fresh parts, so the damage does not add up. The decoder is the
        // same for all of them, and one check at the end covers whatever any of them left behind.
        for (const Edit& e : edits) {
            FrameParts f = Parts();
            e.edit(f);
            EXPECT_EQ(0, Decode(d, testframes::Assemble(f), p)) << e.what;
        }
        ExpectUnchanged();
    }
    scv2::ScreenDecoder d;
    CTPImage p;
};

} // namespace

TEST_F(RejectedFrame, HeaderRules) {
    const Edit edits[] = {
        {"width 0", [](FrameParts& f) { f.header.width = 0; }},
        {"height 0", [](FrameParts& f) { f.header.height = 0; }},
        {"coding type 0", [](FrameParts& f) { f.header.codingType = 0; }},
        {"coding type 7", [](FrameParts& f) { f.header.codingType = 7; }},
        {"wider than 8192", [](FrameParts& f) { f.header.width = 8193; }},
        {"higher than 8192", [](FrameParts& f) { f.header.height = 65535; }},
        {"delta of another width",
         [](FrameParts& f) {
             // The delta flag is needed, because a key frame is free to change the size.
             f.header.deltaFlag = 1;
             f.header.width = 48;
         }},
        {"delta of another height",
         [](FrameParts& f) {
             // Heights of 33 and 32 both hold two block rows. The refusal shows that a delta is
             // compared by its size in pixels and not by its grid.
             f.header.deltaFlag = 1;
             f.header.height = 33;
         }},
    };
    ExpectEveryEditRejected(edits);
}

TEST_F(RejectedFrame, MagicAndVersionAreNotChecked) {
    // The one frame in this fixture that is accepted, so it also shows that Parts() decodes when
    // no edit breaks it.
    FrameParts f = Parts();
    std::memcpy(f.header.magic, "XXXX", 4);
    f.header.version = 3;
    EXPECT_EQ(1, Decode(d, testframes::Assemble(f), p));
}

TEST_F(RejectedFrame, SectionRules) {
    // The frame uses neither a pattern, nor pixels, nor a palette, yet a bad section of any of
    // these kinds stops it: sections are checked whether or not a block needs them. The oversized
    // ones are two bytes longer than the data of four blocks: 4 + 2, 8 + 2, 128 + 2 and 2048 + 2.
    const Edit edits[] = {
        {"no block map", [](FrameParts& f) { f.blockMap.clear(); }},
        {"block map not zlib",
         [](FrameParts& f) {
             f.blockMap = {1, 2, 3, 4};
         }},
        {"block map larger than the grid",
         [](FrameParts& f) { f.blockMap = testframes::Deflate(std::vector<uint8_t>(6, 0)); }},
        {"first colour truncated", [](FrameParts& f) { f.firstColour.resize(f.firstColour.size() - 3); }},
        {"first colour larger than its reader",
         [](FrameParts& f) { f.firstColour = testframes::Deflate(std::vector<uint8_t>(2 * 4 + 2, 0)); }},
        {"second colour not zlib",
         [](FrameParts& f) {
             f.secondColour = {0x78, 0x9c, 0xff};
         }},
        {"pattern larger than its reader",
         [](FrameParts& f) { f.pattern = testframes::Deflate(std::vector<uint8_t>(32 * 32 / 8 + 2, 0)); }},
        {"pixels larger than their reader",
         [](FrameParts& f) { f.pixels = testframes::Deflate(std::vector<uint8_t>(32 * 32 * 2 + 2, 0)); }},
        {"type-4 palette not zlib",
         [](FrameParts& f) {
             f.palette = {9, 9, 9};
         }},
        {"type-4 palette above 4096",
         [](FrameParts& f) { f.palette = testframes::Deflate(std::vector<uint8_t>(20, 255)); }},
        {"type-4 palette total 4097",
         [](FrameParts& f) {
             // 16 * 254 + 33 = 4097, one more than the largest total the palette reader accepts.
             std::vector<uint8_t> raw(16, 255);
             raw.push_back(33);
             f.palette = testframes::Deflate(raw);
         }},
        {"type-4 palette stream over 512 bytes",
         [](FrameParts& f) { f.palette = testframes::Deflate(std::vector<uint8_t>(513, 0)); }},
        {"photo section shorter than its header", [](FrameParts& f) { f.photo.assign(67, 0); }},
        {"photo DC stream broken",
         [](FrameParts& f) {
             // The section is 68 bytes of header and 4 of data, so its length is in order and the
             // refusal has to come from unpacking the luminance DC values.
             f.photo.assign(68 + 4, 0);
             f.photo[0] = 4; // luminance DC: 4 bytes that are no zlib stream
         }},
    };
    ExpectEveryEditRejected(edits);
}

TEST_F(RejectedFrame, SectionsBeyondTheBytesGiven) {
    const std::vector<uint8_t> frame = testframes::Assemble(Parts());
    // Every length short of the last section's end is refused without reading past it.
    for (size_t length = 0; length + 4 < frame.size(); ++length) {
        // The cut frame gets a buffer of its own, so a read past its end would leave that buffer
        // and not quietly find the rest of the full frame.
        std::vector<uint8_t> cut(frame.begin(), frame.begin() + long(length));
        EXPECT_EQ(0, Decode(d, cut, p)) << length;
    }
    // A size of 0xFFFFFFFF added to an offset in 32 bits wraps round: 100 + 0xFFFFFFFF gives 99,
    // which looks as if it were in range. The check has to hold against that too.
    FrameParts huge = Parts();
    huge.header.photoSize = 0xFFFFFFFFu;
    std::vector<uint8_t> f = testframes::Assemble(huge);
    // Assemble writes the real size; put the claim back into the header bytes.
    f[28] = f[29] = f[30] = f[31] = 0xFF;
    EXPECT_EQ(0, Decode(d, f, p));
    ExpectUnchanged();
}

TEST_F(RejectedFrame, PaletteTypesNeedAPalette) {
    // The decoder has seen one type-6 frame without a palette, so there is no earlier palette
    // these frames could fall back on.
    for (uint8_t type : {kCodingPalette16, kCodingPalette256}) {
        FrameBuilder b(32, 32, type, true);
        b.solid(0, 0, 1);
        EXPECT_EQ(0, Decode(d, b.build(), p)) << int(type);
    }
    ExpectUnchanged();
}

TEST_F(RejectedFrame, PaletteReadBeforeALaterFailureIsKept) {
    FrameBuilder b(32, 32, kCodingPalette256, true);
    b.solid(0, 0, 1);
    Palette codes{};
    for (int i = 0; i < 256; ++i)
        codes[i] = uint16_t(i * 3);
    b.palette256(codes, 256);
    FrameParts f = b.parts();
    // The palette is the one thing a refused frame may change, since it is read before the
    // colours. Entry 255 is 255 * 3 = 765; the picture and the history stay as they were.
    f.firstColour = {1, 2, 3}; // fails after the palette was read
    EXPECT_EQ(0, Decode(d, testframes::Assemble(f), p));
    EXPECT_TRUE(d.HasPalette());
    EXPECT_EQ(765, d.CurrentPalette()[255]);
    ExpectUnchanged();
}

TEST_F(RejectedFrame, PrefixCodeThatRunsOutOfNodes) {
    FrameBuilder b(32, 32, kCodingRgb565, true);
    b.state(0, 0, kStatePhoto);
    // A coefficient other than zero makes the builder write a real prefix code; blocks with
    // nothing but DC values use the single-symbol form.
    b.at(0, 0).photo[0][1] = 3;
    FrameParts f = b.parts();
    // Three codes of length 1 cannot exist.
    f.photo[12 + 1] = 3;
    EXPECT_EQ(0, Decode(d, testframes::Assemble(f), p));
    ExpectUnchanged();
}

TEST(ScreenDecoderFirstFrame, DeltaFrameFirstIsRejectedAndLeavesThePicture) {
    scv2::ScreenDecoder d;
    CTPImage p;
    // The picture already has the size of the frame, so the refusal comes from the decoder, which
    // has had no key frame and holds no history.
    ASSERT_EQ(0u, p.Create(16, 16));
    p.PutPixel(3, 3, CPixel{9, 8, 7, 6});
    EXPECT_EQ(0, Decode(d, OneBlockDelta(kStateSolid, kRed565), p));
    EXPECT_EQ((CPixel{9, 8, 7, 6}.Word()), p.GetPixel(3, 3));
    EXPECT_EQ(0, d.Decode(nullptr, 100, p));
}

// ---- Photo blocks ----

namespace {

// A 16 x 16 block is made of four 8 x 8 luminance blocks and one block each for Cb and Cr, which
// cover the whole area at half the resolution. A DC byte gives samples of twice its value when
// nothing else is set, so the default 64 is the neutral 128.
Block PhotoBlock(int lumaDc, int cbDc = 64, int crDc = 64) {
    Block b;
    b.state = kStatePhoto;
    for (int k = 0; k < 4; ++k)
        b.photo[k][0] = lumaDc;
    b.photo[4][0] = cbDc;
    b.photo[5][0] = crDc;
    return b;
}

} // namespace

TEST(ScreenDecoderPhoto, FlatBlocksOfEveryFlavour) {
    struct Case {
        const char* what;
        uint8_t type;
        bool chroma;
        int cb, cr;
        uint32_t expected;
    };
    // DC byte 50 -> F(0,0) = 800 -> samples 100. Cb = Cr = 128 is gray.
    const Case cases[] = {
        {"type 3, luminance only", kCodingGrayPhoto, false, 0, 0, Rgb(100, 100, 100, 255)},
        {"type 6 without chrominance is gray", kCodingRgb565, false, 0, 0, Rgb(100, 100, 100, 255)},
        {"type 6, neutral chrominance", kCodingRgb565, true, 64, 64, Rgb(100, 100, 100, 255)},
        // Cb = 160, Cr = 96: blue = (102400 + 290240 - 232192) >> 10 = 156, green = (102400 - 56320 - 68544 +
        // 136448) >> 10 = 111, red = (102400 + 137856 - 183808) >> 10 = 55
        {"type 5, coloured", kCodingColourCode, true, 80, 48, Rgb(55, 111, 156, 255)},
    };
    for (const Case& c : cases) {
        FrameBuilder b(32, 16, c.type, true);
        b.at(0, 0) = PhotoBlock(50, c.cb, c.cr);
        // Without chrominance the case has 0 for both bytes and still expects gray: a missing Cb
        // and Cr count as the neutral 128, not as 0.
        b.photoChroma(c.chroma);
        const FrameParts parts = b.parts();
        // All AC zero: single-symbol counts, no code list, one-byte bit stream.
        EXPECT_EQ(1, parts.photo[12]) << c.what;
        EXPECT_EQ(1, parts.photo[4]) << c.what;
        scv2::ScreenDecoder d;
        CTPImage p;
        ASSERT_EQ(1, Decode(d, testframes::Assemble(parts), p)) << c.what;
        EXPECT_TRUE(BlockIs(p, 0, 0, c.expected)) << c.what;
        EXPECT_TRUE(BlockIs(p, 1, 0, c.expected)) << c.what << " (copy left)";
    }
}

// State 3 means a photo block in the other coding types. Plain gray has no photo data, so the
// block takes its first colour symbol: 5 * 16 = 80.
TEST(ScreenDecoderPhoto, GrayFramesDecodeStateThreeAsSolid) {
    FrameBuilder b(16, 16, kCodingGray, true);
    b.state(0, 0, kStatePhoto);
    b.at(0, 0).first = 5;
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, GraySymbolToPixel(5).Word()));
}

TEST(ScreenDecoderPhoto, AcCoefficientsMatchAFloatingPointInverse) {
    // One luminance coefficient at a time through the whole path (symbols, value bits, zigzag, quantiser,
    // inverse transform) against the textbook inverse DCT; quality 50 so that quantisers are not 1.
    const int quality = 50;
    const Quantiser q = BuildQuantiser(quality, kJpegLuminanceBase);
    struct Case {
        int z, value;
    };
    // The positions run from the first to the last coefficient, with both signs. The value -2047
    // needs 11 bits and drives samples far outside 0 to 255, so clamping is covered as well.
    const Case cases[] = {{1, 5}, {2, -6}, {9, 1}, {20, -1}, {35, 40}, {63, 7}, {62, -2047}};
    for (const Case& c : cases) {
        FrameBuilder b(16, 16, kCodingGrayPhoto, true, quality);
        Block blk = PhotoBlock(64); // F(0,0) = 1024 -> 128
        blk.photo[0][c.z] = c.value;
        // With opposite signs in two of the four blocks, a swapped quadrant or a lost sign shows
        // up as a mirrored pattern.
        blk.photo[3][c.z] = -c.value; // the bottom-right block gets the opposite sign
        b.at(0, 0) = blk;
        scv2::ScreenDecoder d;
        CTPImage p;
        ASSERT_EQ(1, Decode(d, b.build(), p)) << c.z;
        // The natural index is row * 8 + column, so the division gives the vertical frequency v
        // and the remainder the horizontal frequency u. The quantiser is indexed by zigzag
        // position instead, hence q[c.z].
        const int nat = kZigzagToNatural[c.z];
        const int v = nat / 8, u = nat % 8;
        for (int quad : {0, 3}) {
            const double F = (quad == 0 ? c.value : -c.value) * double(q[c.z]);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const double cu = u == 0 ? (1 / std::numbers::sqrt2) : 1.0,
                                 cv = v == 0 ? (1 / std::numbers::sqrt2) : 1.0;
                    const double f = 128 + 0.25 * cu * cv * F * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                                               std::cos((2 * y + 1) * v * std::numbers::pi / 16);
                    const double clamped = f < 0 ? 0 : f > 255 ? 255 : f;
                    // Bit 0 of quad chooses the right half and bit 1 the lower half: quad 3 starts
                    // at pixel (8, 8).
                    const int px = (quad & 1) * 8 + x, py = (quad >> 1) * 8 + y;
                    const int got = p.GetPixel2(px, py).green;
                    // The decoder works in whole numbers, so its result may be off by rounding;
                    // 1.5 allows a difference of one step.
                    ASSERT_NEAR(clamped, got, 1.5) << "z " << c.z << " quad " << quad << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(ScreenDecoderPhoto, CoefficientSymbolsAndValueBits) {
    // A code of eight 3-bit symbols, read with all quantisers 1.
    std::array<uint8_t, kLengthCountBytes> counts{};
    // Eight codes of length 3 use up all 3-bit values, so the code of a symbol is simply its index
    // in the list.
    counts[3] = 8;
    const uint8_t list[8] = {0x00, 0x01, 0x03, 0xF0, 0x15, 0x23, 0x0B, 0x11};
    PrefixCode code;
    ASSERT_TRUE(code.build(counts, list));
    Quantiser ones;
    ones.fill(1);

    struct Case {
        const char* what;
        // The first value bit is the sign, 1 for negative, and the others are the magnitude
        // without its leading 1. So 6, binary 110, is written 010, and size 11 with all bits 0 is
        // 1024.
        std::vector<std::pair<unsigned, std::pair<uint32_t, int>>> symbols; // symbol, (value bits, size)
        std::vector<std::pair<int, int>> expected;                          // zigzag position, value
    };
    // In a symbol the high four bits are the zeros to skip and the low four the size of the value.
    // The pair (15,0) skips 15 positions, not the 16 of baseline JPEG: from position 1, two of
    // them lead to 31, and 0x23 skips two more to 33. Likewise 2 + 4 * 15 + 1 = 63, while five
    // such pairs overshoot.
    const Case cases[] = {
        {"-1 has value bit 1", {{0x01, {1, 1}}, {0x00, {0, 0}}}, {{1, -1}}},
        {"+1 has value bit 0", {{0x01, {0, 1}}, {0x00, {0, 0}}}, {{1, 1}}},
        {"-6 is 110, +6 is 010", {{0x03, {6, 3}}, {0x03, {2, 3}}, {0x00, {0, 0}}}, {{1, -6}, {2, 6}}},
        {"(15,0)(15,0)(1,5)", {{0xF0, {0, 0}}, {0xF0, {0, 0}}, {0x23, {1, 3}}, {0x00, {0, 0}}}, {{33, 5}}},
        {"runs up to position 63",
         {{0x0B, {0, 11}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0x15, {0, 5}},
          {0x00, {0, 0}}},
         {{1, 1024}, {63, 16}}},
        {"a run past position 63 ends the block",
         {{0x0B, {0, 11}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0xF0, {0, 0}},
          {0x15, {0, 5}}},
         {{1, 1024}}},
    };
    for (const Case& c : cases) {
        testframes::BitWriter w;
        for (const auto& [sym, value] : c.symbols) {
            // The index found is written as the 3-bit code. A symbol used in a case must be in the
            // list, since nothing else ends this search.
            unsigned index = 0;
            while (list[index] != sym)
                ++index;
            w.put(index, 3);
            if (value.second)
                w.put(value.first, value.second);
        }
        const auto bytes = w.stream();
        int32_t expected[64] = {};
        // The DC byte 3 passed to the readers counts 16 times: 3 * 16 = 48.
        expected[0] = 48;
        for (const auto& [z, v] : c.expected)
            expected[kZigzagToNatural[z]] = v;
        // The table-driven reader and the plain one.
        for (auto read : {PhotoDecoder::ReadCoefficients, PhotoDecoder::ReadCoefficientsReference}) {
            CoefficientBitReader bits(bytes.data(), bytes.size());
            // The array starts without defined content, so each reader has to write all 64
            // entries, zeros included, for the comparison to hold.
            int32_t natural[64];
            read(3, code, bits, ones, natural);
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ(expected[i], natural[i]) << c.what << " at " << i;
        }
    }
}

TEST(ScreenDecoderPhoto, CoefficientSixtyThreeThenEndOfBlock) {
    // Through the frame builder: coefficient 63 set, its pair followed by end-of-block, and the next block of
    // the stream still decodes right.
    FrameBuilder b(32, 16, kCodingGrayPhoto, true, 100);
    Block first = PhotoBlock(64), second = PhotoBlock(64);
    // Position 63 fills the block, but the end-of-block symbol after it still has to be taken from
    // the stream. Left there, it would end the next block, and what follows would be read one
    // block too early.
    first.photo[0][63] = 400;
    second.photo[0][1] = -3;
    b.at(0, 0) = first;
    b.at(1, 0) = second;
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, b.build(), p));
    // coefficient 63 is (row 7, column 7): a checkerboard-like pattern around 128; the second block's
    // coefficient 1 is a horizontal ramp, brighter on the right because the value is negative.
    EXPECT_NE(p.GetPixel2(0, 0).green, p.GetPixel2(1, 0).green);
    EXPECT_GT(p.GetPixel2(16 + 7, 0).green, p.GetPixel2(16, 0).green);
}

TEST(ScreenDecoderPhoto, PrefixCodeDescriptions) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> counts; // length, count
        bool valid;
    };
    // A set of codes fits when the sum of count / 2^length is at most 1. One of length 1 with two
    // of length 2 gives exactly 1, with three it gives 1.25. A sum below 1 is accepted, so there
    // may be bit patterns without a symbol.
    const Case cases[] = {
        {"two codes of length 1", {{1, 2}}, true},
        {"three codes of length 1", {{1, 3}}, false},
        {"one of length 1, two of length 2", {{1, 1}, {2, 2}}, true},
        {"one of length 1, three of length 2", {{1, 1}, {2, 3}}, false},
        {"a single code of length 27 (unused codes everywhere)", {{27, 1}}, true},
        {"255 codes at length 8", {{8, 255}}, true},
        {"255 codes of each length 9 ... 27", {{9, 255}, {10, 255}, {27, 255}}, true},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, kLengthCountBytes> counts{};
        for (auto [length, n] : c.counts)
            counts[size_t(length)] = uint8_t(n);
        // The symbols themselves do not matter for whether a code is valid, so one value fills the
        // list.
        std::vector<uint8_t> list(CodeListLength(counts), 0x11);
        PrefixCode code;
        EXPECT_EQ(c.valid, code.build(counts, list.data())) << c.what;
    }

    // Canonical codes: one symbol of length 1 (code 0), two of length 3 (100, 101); 11x leads nowhere.
    std::array<uint8_t, kLengthCountBytes> counts{};
    counts[1] = 1;
    counts[3] = 2;
    const uint8_t list[3] = {0x21, 0x05, 0x32};
    PrefixCode code;
    ASSERT_TRUE(code.build(counts, list));
    // Read from the top bit the stream is 0, 100, 101, then 11, which is no prefix of any code.
    // Such bits give 0 and no error, so a damaged stream ends the block early.
    const uint8_t stream[] = {0b01001011, 0b10000000, 0, 0, 0, 0};
    CoefficientBitReader bits(stream, sizeof stream);
    EXPECT_EQ(0x21u, code.Decode(bits)); // 0
    EXPECT_EQ(0x05u, code.Decode(bits)); // 100
    EXPECT_EQ(0x32u, code.Decode(bits)); // 101
    EXPECT_EQ(0u, code.Decode(bits));    // 1 1 ... no symbol: read as end-of-block
}

TEST(ScreenDecoderPhoto, StateThreeWithoutAPhotoSectionIsBlack) {
    FrameBuilder b(16, 16, kCodingRgb565, true);
    b.state(0, 0, kStatePhoto);
    FrameParts f = b.parts();
    // An empty photo section is allowed, unlike one of 67 bytes, which is too short for its
    // header. The block is drawn black with a fourth byte of 255, not skipped.
    f.photo.clear();
    scv2::ScreenDecoder d;
    CTPImage p;
    ASSERT_EQ(1, Decode(d, testframes::Assemble(f), p));
    EXPECT_TRUE(BlockIs(p, 0, 0, Rgb(0, 0, 0, 255)));
}

namespace {

// Every block of a w x h frame solid in one colour: each position enters the history.
std::vector<uint8_t> AllSolid(int w, int h, bool key, uint16_t colour) {
    FrameBuilder b(w, h, kCodingRgb565, key);
    for (int r = 0; r < h / 16; ++r)
        for (int c = 0; c < w / 16; ++c)
            b.solid(c, r, colour);
    return b.build();
}

} // namespace

TEST(ScreenDecoderMemoryLimit, FramesThatWouldPassTheLimitAreRejected) {
    // 256 x 256: 256 positions, so every frame of solid blocks takes one 256 KiB chunk of history slots until
    // each position holds 9 entries (2.25 MiB); picture and sections take about 0.4 MiB.
    struct Case {
        const char* name;
        size_t limit;
        int width, height;
        // The counts follow from the sizes: 2 MiB less about 0.4 MiB leaves room for six chunks of
        // 256 KiB. A second picture of 256 * 256 * 4 bytes costs one chunk, so five frames pass.
        int accepted; // frames decoded before the first rejection (all 12 when none is rejected)
        // How many pictures of this size count against the limit; more than one when the owner
        // keeps a copy besides the one being decoded.
        unsigned pictureCopies = 1;
    } cases[] = {
        {"no limit", SIZE_MAX, 256, 256, 12},
        {"room for the whole history", 4u << 20, 256, 256, 12},
        {"history cut short", 2u << 20, 256, 256, 6},
        {"a second picture kept by the owner leaves one chunk less", 2u << 20, 256, 256, 5, 2},
        {"picture alone over the limit", 200u << 10, 256, 256, 0},
        {"8192 x 8192 under 384 MiB", 384u << 20, 8192, 8192, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scv2::ScreenDecoder d;
        d.SetMemoryLimit(c.limit, c.pictureCopies);
        CTPImage p;
        int accepted = 0;
        // Nine frames fill the history and the last three reuse its slots, so a limit that lets
        // nine through must let all twelve through.
        for (int i = 0; i < 12; ++i) {
            if (!Decode(d, AllSolid(c.width, c.height, i == 0, uint16_t(1 + i)), p))
                break;
            EXPECT_FALSE(d.OverMemoryLimit());
            ++accepted;
        }
        EXPECT_EQ(accepted, c.accepted);
        if (accepted < 12) {
            EXPECT_TRUE(d.OverMemoryLimit()) << "the rejection says it is for memory";
        }
        if (accepted == 0) {
            // The limit is checked before the picture is created, so a refused first frame leaves
            // the caller's picture without pixels.
            EXPECT_FALSE(p.HasPixels()) << "a key frame over the limit takes no picture";
        }
    }
}

TEST(ScreenDecoderMemoryLimit, AResolutionChangeGivesTheOldHistoryBack) {
    scv2::ScreenDecoder d;
    d.SetMemoryLimit(4u << 20);
    CTPImage p;
    // Nine frames take all the slots, and the tenth checks that a full history goes on without
    // more memory.
    for (int i = 0; i < 10; ++i) // the 256 x 256 history fills all its slots
        ASSERT_EQ(1, Decode(d, AllSolid(256, 256, i == 0, uint16_t(1 + i)), p));
    // 512 x 256 would not fit beside the old slots, but a key frame of another grid frees them first.
    ASSERT_EQ(1, Decode(d, AllSolid(512, 256, true, 3), p));
    // The delta gives each position a second entry and needs further slots, so the memory freed by
    // the key frame has to be available to later frames too.
    EXPECT_EQ(1, Decode(d, AllSolid(512, 256, false, 4), p));
}
