// The shared SCV2 format pieces: header and photo-header bytes, colour symbols, photo tables, symbol readers.

#include "common/codec/BlockState.h"
#include "common/codec/ColourSymbols.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/SymbolPacking.h"
#include "common/codec/SymbolReader.h"
#include "common/codec/photo/PhotoHeader.h"
#include "common/codec/photo/PhotoTables.h"
#include "tests/support/FrameBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace scv2;

namespace {

// The bytes within the multi-byte sizes all differ, so a swapped byte order or two exchanged
// fields shows up in the byte comparison. Width and height are multi-digit values for the same
// reason.
FrameHeader SampleHeader() {
    FrameHeader h;
    h.deltaFlag = kDeltaFrame;
    h.width = 1366;
    h.height = 768;
    h.codingType = kCodingColourCode;
    h.quality = 88;
    h.paletteSize = 0x0102;
    h.blockMapSize = 0x0304;
    h.firstColourSize = 0x0506;
    h.secondColourSize = 0x0708;
    h.patternSize = 0x090A0B0C;
    h.pixelSize = 0x0D0E0F10;
    h.photoSize = 0x11121314;
    return h;
}

// Multi-byte fields are little-endian: 1366 is 0x0556 and is stored as 56 05. The fields up to
// quality take 12 bytes, four 16-bit sizes 8, three 32-bit sizes 12 and the reserved bytes 4,
// which makes 36.
const uint8_t kSampleHeaderBytes[36] = {
    'S',  'C',  'V',  '2',  // magic
    21,                     // version
    1,                      // delta flag
    0x56, 0x05,             // width 1366
    0x00, 0x03,             // height 768
    5,                      // coding type
    88,                     // quality
    0x02, 0x01,             // palette size
    0x04, 0x03,             // block-map size
    0x06, 0x05,             // first-colour size
    0x08, 0x07,             // second-colour size
    0x0C, 0x0B, 0x0A, 0x09, // pattern size
    0x10, 0x0F, 0x0E, 0x0D, // pixel size
    0x14, 0x13, 0x12, 0x11, // photo size
    0,    0,    0,    0,    // reserved
};

} // namespace

TEST(FrameHeader, WritesExactBytes) {
    uint8_t out[kFrameHeaderSize];
    WriteFrameHeader(SampleHeader(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 36), std::vector<uint8_t>(kSampleHeaderBytes, kSampleHeaderBytes + 36));
}

TEST(FrameHeader, ReadsWhatWasWritten) {
    FrameHeader h;
    ASSERT_TRUE(ReadFrameHeader(kSampleHeaderBytes, sizeof kSampleHeaderBytes, h));
    uint8_t again[kFrameHeaderSize];
    // Writing the parsed header again checks the fields in one comparison: a field that was
    // dropped or misread would change its bytes.
    WriteFrameHeader(h, again);
    EXPECT_EQ(0, memcmp(again, kSampleHeaderBytes, 36));
    EXPECT_FALSE(h.isKeyFrame());
    EXPECT_EQ(85, h.blockColumns()); // 1366 / 16, six pixel columns uncoded
    EXPECT_EQ(48, h.blockRows());
}

TEST(FrameHeader, ShortInputLeavesHeaderAlone) {
    FrameHeader h;
    h.width = 7;
    // One byte less than the header is refused, and so is a null pointer even with a sufficient
    // length. In both cases the width set beforehand must survive, so a caller's header is not
    // left half filled.
    EXPECT_FALSE(ReadFrameHeader(kSampleHeaderBytes, 35, h));
    EXPECT_FALSE(ReadFrameHeader(nullptr, 36, h));
    EXPECT_EQ(7, h.width);
}

TEST(FrameHeader, SectionsFollowInFrameOrderNotFieldOrder) {
    // Each section starts where the one before it ends, so the offsets are running sums: 36 + 772
    // puts the palette at 808, and 808 + 258 puts the first colours at 1066.
    const FrameSectionOffsets o = SectionOffsets(SampleHeader());
    EXPECT_EQ(36u, o.blockMap);
    EXPECT_EQ(36u + 0x0304, o.palette); // the block map comes first although its size field is second
    EXPECT_EQ(o.palette + 0x0102, o.firstColour);
    EXPECT_EQ(o.firstColour + 0x0506, o.secondColour);
    EXPECT_EQ(o.secondColour + 0x0708, o.pattern);
    EXPECT_EQ(o.pattern + 0x090A0B0Cu, o.pixels);
    EXPECT_EQ(o.pixels + 0x0D0E0F10u, o.photo);
    EXPECT_EQ(o.photo + 0x11121314u, o.end);
}

TEST(PhotoHeader, WritesExactBytesAndReadsThemBack) {
    // The four sizes are chosen so that their little-endian bytes read 1 to 12 in order, which the
    // loop below can then expect as i + 1.
    PhotoHeader h;
    h.lumaDcSize = 0x0201;
    h.chromaDcSize = 0x0403;
    h.lumaBitsLength = 0x08070605;
    h.chromaBitsLength = 0x0C0B0A09;
    h.lumaCounts[1] = 1;
    h.lumaCounts[27] = 2;
    h.chromaCounts[0] = 1;
    uint8_t out[kPhotoHeaderSize];
    WritePhotoHeader(h, out);
    std::vector<uint8_t> expected(68, 0);
    for (int i = 0; i < 12; ++i)
        expected[i] = uint8_t(i + 1);
    // The luma counts fill bytes 12 to 39 and the chroma counts bytes 40 to 67, 28 each. Index 27
    // is the last luma count, so an offset error of one would spill into chroma.
    expected[12 + 1] = 1;
    expected[12 + 27] = 2;
    expected[40 + 0] = 1;
    EXPECT_EQ(expected, std::vector<uint8_t>(out, out + 68));

    PhotoHeader back;
    ASSERT_TRUE(ReadPhotoHeader(out, 68, back));
    EXPECT_EQ(h.lumaBitsLength, back.lumaBitsLength);
    EXPECT_EQ(h.chromaBitsLength, back.chromaBitsLength);
    EXPECT_EQ(h.lumaCounts, back.lumaCounts);
    EXPECT_EQ(h.chromaCounts, back.chromaCounts);
    // The list length is the sum of the counts, here 1 + 2.
    EXPECT_EQ(3u, CodeListLength(back.lumaCounts));
    EXPECT_EQ(0u, CodeListLength(back.chromaCounts)); // single-symbol class: no code list
    EXPECT_FALSE(ReadPhotoHeader(out, 67, back));
}

TEST(BlockState, HistoryStates) {
    // Both edges of the range are tested from either side: 16 to 24 are the history states, nine
    // in all, so index 8 is the last one.
    EXPECT_FALSE(IsHistoryState(15));
    EXPECT_TRUE(IsHistoryState(16));
    EXPECT_TRUE(IsHistoryState(24));
    EXPECT_FALSE(IsHistoryState(25));
    EXPECT_EQ(8, HistoryIndex(HistoryState(8)));
    // Entering the history is a different question from being a history state: a block copied from
    // above enters it, while one taken from the history does not.
    EXPECT_TRUE(EntersHistory(kStateCopyAbove));
    EXPECT_FALSE(EntersHistory(kStateHistory));
}

TEST(ColourSymbols, WidthsPerCodingType) {
    // Types 0 and 7 have no colour symbols and give a width of 0. Type 5, the colour-code type,
    // gives 12 bits, the size of the codes in the table test below.
    const int expected[8] = {0, 4, 4, 4, 8, 12, 16, 0};
    for (unsigned t = 0; t < 8; ++t)
        EXPECT_EQ(expected[t], ColourSymbolBits(t)) << "type " << t;
}

TEST(ColourSymbols, GrayAndRgb565) {
    // A gray symbol is multiplied by 16, so the brightest is 240 and not 255.
    const CPixel g = GraySymbolToPixel(15);
    EXPECT_EQ((CPixel{240, 240, 240, 255}.Word()), g.Word());
    // red 31, green 63, blue 31 -> no replication into the low bits; fourth byte 0
    EXPECT_EQ((CPixel{248, 252, 248, 0}.Word()), Rgb565ToPixel(0xFFFF).Word());
    // 0x8001 has red 16, green 0 and blue 1, which shift up to 128, 0 and 8. CPixel lists blue
    // first, so swapped red and blue would show here.
    EXPECT_EQ((CPixel{0x08, 0x00, 0x80, 0}.Word()), Rgb565ToPixel(0x8001).Word());
}

TEST(ColourSymbols, ColourCodeTableEntries) {
    struct Case {
        unsigned code;
        CPixel pixel; // blue, green, red, fourth
    };
    // A code holds six bits of luma, then three bits of Cb' class and three of Cr' class. In the
    // third case luma 32 gives Y' = 128; the positive Cb' lifts blue to 156 and the negative Cr'
    // lowers red to 122.
    const Case cases[] = {
        {0, {0, 0, 0, 255}},                             // both classes +4 count as 0: black
        {10u << 6, {40, 40, 40, 255}},                   // plain gray, Y' = 40
        {32u << 6 | 1u << 3 | 4u, {156, 125, 122, 255}}, // Cb' = +16, Cr' = -4
        {63u << 6 | 3u << 3 | 3u, {255, 184, 255, 255}}, // clamped high
        {0u << 6 | 7u << 3 | 7u, {0, 67, 0, 255}},       // clamped low, arithmetic shift of negatives
    };
    const ColourCodeTable table;
    for (const Case& c : cases)
        EXPECT_EQ(c.pixel.Word(), table[c.code].Word()) << "code " << c.code;
}

TEST(PhotoTables, ZigzagIsAPermutationInT81Order) {
    // Getting back each of the 64 indices shows that the tables are inverses of each other and
    // that no position is used twice. The fixed entries below then pin the scan direction, with
    // natural indices counted as 8 * row + column.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(i, kZigzagToNatural[kNaturalToZigzag[i]]);
    EXPECT_EQ(1, kZigzagToNatural[1]);  // (row 0, column 1)
    EXPECT_EQ(8, kZigzagToNatural[2]);  // (row 1, column 0)
    EXPECT_EQ(16, kZigzagToNatural[3]); // (row 2, column 0)
    EXPECT_EQ(63, kZigzagToNatural[63]);
}

TEST(PhotoTables, QuantisersFromQuality) {
    struct Case {
        int quality;
        int scale;
    };
    // Below 50 the scale is 5000 / quality in whole numbers, so 49 gives 102; from 50 on it is 200
    // - 2 * quality, so 95 gives 10. Qualities outside 1 to 100 act like the nearest end.
    const Case scales[] = {{-3, 5000}, {0, 5000}, {1, 5000}, {25, 200}, {49, 102},
                           {50, 100},  {95, 10},  {100, 0},  {101, 0}};
    for (const Case& c : scales)
        EXPECT_EQ(c.scale, QualityScale(c.quality)) << "quality " << c.quality;

    // At scale 10 each step ends at 1: the entry 121 gives (1210 + 50) / 1000 = 1, and the entry
    // 16 gives 0, which is raised to 1 because a quantiser must not be zero.
    for (uint16_t q : BuildQuantiser(95, kJpegLuminanceBase))
        EXPECT_EQ(1, q);
    for (uint16_t q : BuildQuantiser(100, kJpegChrominanceBase))
        EXPECT_EQ(1, q);                                       // clamped up from 0
    EXPECT_EQ(2, BuildQuantiser(25, kJpegLuminanceBase)[1]);   // (200 * 11 + 50) / 1000
    EXPECT_EQ(255, BuildQuantiser(1, kJpegLuminanceBase)[63]); // clamped down
    // The divisor is 1000, not the 100 of libjpeg: the format's quantisers are ten times finer.
    const Quantiser q50 = BuildQuantiser(50, kJpegLuminanceBase);
    EXPECT_EQ(1, q50[0]);   // (100 * 16 + 50) / 1000
    EXPECT_EQ(12, q50[53]); // (100 * 121 + 50) / 1000
}

TEST(SymbolPacking, CapacityHoldsPartialByteAndTrailingZero) {
    struct Case {
        uint64_t count;
        unsigned bits;
        uint64_t capacity;
    };
    // The capacity is the bit count rounded up to whole bytes, plus one byte: three 12-bit symbols
    // are 36 bits, so 5 + 1 = 6. Even an empty stream needs its one byte.
    const Case cases[] = {
        {0, 4, 1},  {1, 4, 2},  {3, 4, 3}, {4, 4, 3},   {1, 12, 3},
        {3, 12, 6}, {2, 12, 4}, {5, 8, 6}, {5, 16, 11}, {256, 1, 33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.capacity, SymbolStreamCapacity(c.count, c.bits)) << c.count << " x " << c.bits;
}

TEST(SymbolReader, ReadsWhatThePackerWroteThenZeros) {
    // Odd counts so that 4- and 12-bit streams end in a partial byte or an unpaired symbol.
    for (int bits : {1, 3, 4, 8, 12, 16}) {
        testframes::SymbolPacker packer(bits);
        std::vector<unsigned> symbols;
        // With 37 symbols the 4-bit stream takes 18.5 bytes and the 12-bit one 55.5, so both end
        // in a half-used byte.
        for (unsigned i = 0; i < 37; ++i)
            symbols.push_back((i * 2654435761u >> 7) & ((1u << bits) - 1));
        for (unsigned s : symbols)
            packer.put(s);
        EXPECT_EQ(PackedSymbolBytes(symbols.size(), unsigned(bits)), packer.bytes().size()) << bits;
        SymbolReader r(packer.bytes().data(), packer.bytes().size(), bits);
        for (size_t i = 0; i < symbols.size(); ++i)
            ASSERT_EQ(symbols[i], r.read()) << bits << "-bit symbol " << i;
        // The first reads here may still hit the unused bits of the last byte, so those must be
        // zero too. Further reads must go on giving zeros without leaving the buffer.
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(0u, r.read()) << bits << "-bit read past the end";
    }
}

TEST(SymbolReader, TwelveBitPairsAndRowPieces) {
    // A = 0xABC, B = 0x123: bytes BC, A3, 12.
    const uint8_t pair[3] = {0xBC, 0xA3, 0x12};
    // The middle byte is shared: its high nibble is the top of A and its low nibble is the bottom
    // of B. The first byte holds the low eight bits of A, the last one the high eight bits of B.
    SymbolReader r(pair, 3, 12);
    EXPECT_EQ(0xABCu, r.read());
    EXPECT_EQ(0x123u, r.read());

    // read16 takes the fast path on whole pieces and the symbol-by-symbol path on a piece cut short.
    for (int bits : {4, 8, 12, 16}) {
        testframes::SymbolPacker packer(bits);
        // Forty symbols make two whole pieces of 16 and a third with only 8 left, so symbols 40 to
        // 47 must read as zero.
        for (unsigned i = 0; i < 40; ++i)
            packer.put((i * 7 + 3) & ((1u << bits) - 1));
        SymbolReader pieces(packer.bytes().data(), packer.bytes().size(), bits);
        uint16_t out[16];
        for (unsigned piece = 0; piece < 3; ++piece) {
            pieces.read16(out);
            for (unsigned i = 0; i < 16; ++i) {
                const unsigned n = piece * 16 + i;
                ASSERT_EQ(n < 40 ? (n * 7 + 3) & ((1u << bits) - 1) : 0u, out[i]) << bits << "-bit symbol " << n;
            }
        }
    }

    const uint8_t pattern[3] = {0b10110000, 0b00000001, 0xFF};
    SymbolReader p(pattern, 3, 1);
    // The first byte becomes the high half and its top bit the first pixel's bit, so B0 01 reads
    // as 0xB001.
    EXPECT_EQ(0b1011000000000001u, p.readBits16());
    EXPECT_EQ(0xFF00u, p.readBits16()); // the last byte, then zeros past the end
}
