// Frame assembly of the screen encoder, checked on the frame bytes themselves: header fields, which sections are
// present, stream sizing, palettes, the photo quality rule, failures.

#include "common/codec/ByteOrder.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/PaletteBuilder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/codec/SymbolPacking.h"
#include "common/codec/SymbolWriter.h"
#include "tests/support/EncoderPictures.h"

#include <gtest/gtest.h>
#include <vector>
#include <zlib.h>

namespace {

using namespace scv2;
using encodertest::Rgb;

// Runs the encoder over small synthetic pictures and reads the result back as a receiver would:
// the header first, then each section at the offset given by adding up the sizes before it,
// inflated with zlib and compared byte for byte. A delta frame needs the encoder that coded the
// key frame before it, so those tests keep one encoder and switch its key flag between calls. The
// symbol writer, the palette builders and the photo quality rule are called directly, with inputs
// small enough to work out by hand.
FrameHeader HeaderOf(const EncodedFrame& f) {
    FrameHeader h;
    EXPECT_TRUE(ReadFrameHeader(f.bytes.get(), f.length, h));
    return h;
}

// The first operand is widened to size_t, so the whole sum is computed in that type. The 36 header
// bytes and the four bytes that close a frame are not part of it.
size_t SectionTotal(const FrameHeader& h) {
    return size_t(h.blockMapSize) + h.paletteSize + h.firstColourSize + h.secondColourSize + h.patternSize +
           h.pixelSize + h.photoSize;
}

// `limit` is the room for the output, not its expected size: zlib takes n as the capacity and
// returns the real length in it. A stream that is damaged or longer than `limit` gives an empty
// vector, which cannot equal the expected streams here because each of those holds at least the
// closing zero byte.
std::vector<uint8_t> Inflate(const uint8_t* src, size_t size, size_t limit) {
    std::vector<uint8_t> out(limit);
    uLongf n = uLongf(limit);
    if (uncompress(out.data(), &n, src, uLong(size)) != Z_OK)
        return {};
    out.resize(n);
    return out;
}

void Configure(ScreenEncoder& e, int type, int key, int quality = 95) {
    EncoderParameters p;
    p.codingType = type;
    p.photo = 0;
    p.quality = quality;
    p.keyFrame = key;
    e.SetParameters(p);
}

// Encodes `img` as a key frame of `type` with a fresh encoder without a photo coder; `h` receives its header.
::testing::AssertionResult EncodeKeyFrame(CTPImage& img, int type, EncodedFrame& f, FrameHeader& h) {
    ScreenEncoder e(nullptr);
    Configure(e, type, 1);
    if (e.Encode(img, f) != 1)
        return ::testing::AssertionFailure() << "encode failed, type " << type;
    if (!ReadFrameHeader(f.bytes.get(), f.length, h))
        return ::testing::AssertionFailure() << "the encoder wrote a header its reader rejects, type " << type;
    return ::testing::AssertionSuccess();
}

// Starts from the encoder's current parameters, so the coding type and quality set by Configure
// carry over and only the frame kind changes.
void SetKey(ScreenEncoder& e, int key) {
    EncoderParameters p = e.Parameters();
    p.keyFrame = key;
    e.SetParameters(p);
}

TEST(SymbolWriter, PackingAndLengthOfEveryWidth) {
    // The packing order depends on the width. One-bit and four-bit symbols fill a byte from its
    // high end, so 1,0,1,1,0,0,0,0 gives 0xB0. Sixteen-bit symbols go low byte first. Twelve-bit
    // symbols pair up in three bytes: 0xABC and 0x123 give 0xBC, then 0xA3 (the top digit of the
    // first, the low digit of the second), then 0x12. An unpaired 0xFED ends as 0xED, 0xF0.
    struct Case {
        unsigned bits;
        std::vector<uint32_t> symbols;
        std::vector<uint8_t> bytes; // packed, then the trailing zero
    } cases[] = {
        {1, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {0xB0, 0x80, 0}},
        {4, {0xA, 0xB, 0xC}, {0xAB, 0xC0, 0}},
        {8, {1, 255}, {1, 255, 0}},
        {12, {0xABC, 0x123, 0xFED}, {0xBC, 0xA3, 0x12, 0xED, 0xF0, 0}},
        {16, {0x1234}, {0x34, 0x12, 0}},
    };
    for (const Case& c : cases) {
        SymbolWriter w;
        // Sized for the longest stream: packed bytes rounded up plus the zero byte, and not one byte more.
        ASSERT_TRUE(w.Start(size_t(SymbolStreamCapacity(c.symbols.size(), c.bits)), c.bits));
        for (uint32_t s : c.symbols)
            ASSERT_TRUE(w.Put(s)) << c.bits;
        ASSERT_EQ(c.bytes.size(), w.Length()) << c.bits;
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(w.Data(), w.Data() + w.Length())) << c.bits;
    }
}

TEST(SymbolWriter, RefusesWhatWouldNotLeaveRoomForTheZeroByte) {
    SymbolWriter w;
    // Three bytes hold one 16-bit symbol and the zero byte; a second symbol would need five.
    ASSERT_TRUE(w.Start(3, 16));
    EXPECT_TRUE(w.Put(1));
    EXPECT_FALSE(w.Put(2));
    // Here two 4-bit symbols share the first byte and the zero takes the second, so the third
    // symbol is the first to need another byte. The refused symbol must leave the length at 2.
    ASSERT_TRUE(w.Start(2, 4));
    EXPECT_TRUE(w.Put(1));
    EXPECT_TRUE(w.Put(2));
    EXPECT_FALSE(w.Put(3));
    EXPECT_EQ(2u, w.Length());
}

TEST(SymbolWriter, PiecesMatchSingleSymbols) {
    for (unsigned bits : {1u, 4u, 8u, 12u, 16u}) {
        uint16_t piece[16];
        // The multiplication wraps in unsigned arithmetic and the mask keeps each value within
        // `bits`, so no symbol is too wide for its stream.
        for (int i = 0; i < 16; ++i)
            piece[i] = uint16_t((i * 2654435761u >> 7) & ((1u << bits) - 1));
        SymbolWriter a, b;
        ASSERT_TRUE(a.Start(200, bits));
        ASSERT_TRUE(b.Start(200, bits));
        // Sixteen symbols fill whole bytes at each of these widths (2 bytes at 1 bit, 24 at 12
        // bits), and the repeated rounds check that a piece continues correctly after another. The
        // longest stream, 48 symbols of 16 bits, takes 97 bytes with its zero.
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(a.PutPiece(piece));
            for (uint16_t s : piece)
                ASSERT_TRUE(b.Put(s));
        }
        ASSERT_EQ(a.Length(), b.Length());
        EXPECT_EQ(0, memcmp(a.Data(), b.Data(), a.Length())) << bits;
    }
}

TEST(ScreenEncoder, FlatKeyFrame) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 64, 48, Rgb(40, 80, 120)));
    EncodedFrame f;
    FrameHeader h;
    ASSERT_TRUE(EncodeKeyFrame(img, 6, f, h));
    EXPECT_EQ(0, memcmp(f.bytes.get(), "SCV2", 4));
    EXPECT_EQ(21, h.version);
    EXPECT_EQ(0, h.deltaFlag);
    EXPECT_EQ(64, h.width);
    EXPECT_EQ(48, h.height);
    EXPECT_EQ(6, h.codingType);
    EXPECT_EQ(95, h.quality);
    // Header bytes 18..35 are all zero: no second colour, pattern, pixels or photo.
    for (int i = 18; i < 36; ++i)
        EXPECT_EQ(0, f.bytes[size_t(i)]) << i;
    // 40 is the 36-byte header plus the four zero bytes that end the frame.
    EXPECT_EQ(40 + SectionTotal(h), f.length);
    EXPECT_EQ(0u, LoadLe32(f.bytes.get() + f.length - 4));
    const std::vector<uint8_t> map = Inflate(f.bytes.get() + 36, h.blockMapSize, 1000);
    // 64 x 48 pixels make 4 x 3 blocks, listed row by row. The first block is 0 and brings the
    // colour; the rest of each row is 5 and the later rows start with 6, and neither adds a
    // colour, as the single entry in the colour stream below shows. The last 0 closes the stream.
    const std::vector<uint8_t> expect = {0, 5, 5, 5, 6, 5, 5, 5, 6, 5, 5, 5, 0};
    EXPECT_EQ(expect, map);
    const std::vector<uint8_t> colour = Inflate(f.bytes.get() + 36 + h.blockMapSize, h.firstColourSize, 100);
    // 5 << 11 | 20 << 5 | 15 is 0x2A8F, stored as 0x8F, 0x2A and the closing zero.
    const uint16_t rgb565 = (40 >> 3) << 11 | (80 >> 2) << 5 | (120 >> 3);
    EXPECT_EQ((std::vector<uint8_t>{uint8_t(rgb565), uint8_t(rgb565 >> 8), 0}), colour);
}

TEST(ScreenEncoder, UnchangedDeltaFrameIsABlockMapOfSixteens) {
    for (int type = 1; type <= 6; ++type) {
        ScreenEncoder e(nullptr);
        Configure(e, type, 1);
        EncodedFrame f;
        // A fresh copy of the picture for each frame: type 1 writes its two-level blocks into the picture.
        CTPImage img;
        ASSERT_TRUE(encodertest::MakePicture(img, 1366, 64, Rgb(0, 0, 0)));
        encodertest::Desktop(img, 9);
        // This key frame gives the encoder the picture that the delta frame is compared with.
        ASSERT_EQ(1, e.Encode(img, f));
        ASSERT_TRUE(encodertest::MakePicture(img, 1366, 64, Rgb(0, 0, 0)));
        encodertest::Desktop(img, 9);
        SetKey(e, 0);
        ASSERT_EQ(1, e.Encode(img, f)) << type;
        const FrameHeader h = HeaderOf(f);
        EXPECT_EQ(1, h.deltaFlag);
        const int n = (1366 / 16) * (64 / 16); // 85 columns: the 6 rightmost pixel columns are not coded
        std::vector<uint8_t> expect(size_t(n), 16);
        expect.push_back(0);
        EXPECT_EQ(expect, Inflate(f.bytes.get() + 36, h.blockMapSize, 2000)) << type;
        if (type == 1) {
            // Type 1 always carries first colour and pattern, here each an empty stream.
            EXPECT_NE(0, h.firstColourSize);
            EXPECT_NE(0u, h.patternSize);
            EXPECT_EQ(0, h.secondColourSize);
        } else {
            // The other types leave out a section without symbols altogether, so the block map is
            // the only one.
            EXPECT_EQ(h.blockMapSize, SectionTotal(h)) << type;
            EXPECT_EQ(40u + h.blockMapSize, f.length) << type;
        }
    }
}

TEST(ScreenEncoder, OddSymbolCountsFillTheirStreams) {
    // 3 x 1 blocks, every one two-colour: 3 four-bit or twelve-bit symbols end in a partial byte.
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 48, 16, Rgb(255, 255, 255)));
    for (int b = 0; b < 3; ++b)
        encodertest::Fill(img, 16 * b + 2 + b, 3, 5, 7 + b, Rgb(uint8_t(60 * b), 0, 0));
    for (int type : {2, 3, 5}) {
        EncodedFrame f;
        FrameHeader h;
        ASSERT_TRUE(EncodeKeyFrame(img, type, f, h));
        // Three symbols of 4 bits need 2 bytes and three of 12 bits need 5; with the zero byte the
        // streams are 3 and 6 bytes long.
        const unsigned bits = type == 5 ? 12 : 4;
        const size_t first = 36 + h.blockMapSize + h.paletteSize;
        const std::vector<uint8_t> colours = Inflate(f.bytes.get() + first, h.firstColourSize, 100);
        EXPECT_EQ(SymbolStreamCapacity(3, bits), colours.size()) << type;
        EXPECT_EQ(0, colours.back());
    }
}

TEST(ScreenEncoder, Failures) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 64, 64, Rgb(1, 2, 3)));
    EncodedFrame f;
    for (int type : {0, 7, -1}) {
        ScreenEncoder e(nullptr);
        Configure(e, type, 1);
        EXPECT_EQ(0, e.Encode(img, f)) << type;
        // A failed call leaves the frame without bytes, so a caller cannot send a half-built one.
        EXPECT_EQ(nullptr, f.bytes);
    }
    ScreenEncoder e(nullptr);
    Configure(e, 6, 1);
    ASSERT_EQ(1, e.Encode(img, f));
    CTPImage other;
    ASSERT_TRUE(encodertest::MakePicture(other, 80, 64, Rgb(1, 2, 3)));
    // A delta frame is coded against the previous picture, so the change from 64 x 64 to 80 x 64
    // must be refused. The refusal does not spoil the encoder: a key frame needs no earlier
    // picture and succeeds right after.
    SetKey(e, 0);
    EXPECT_EQ(0, e.Encode(other, f)) << "a delta frame of another size";
    EXPECT_EQ(0u, f.length);
    SetKey(e, 1);
    EXPECT_EQ(1, e.Encode(other, f)) << "a key frame of the new size";
    CTPImage empty;
    EXPECT_EQ(0, e.Encode(empty, f));
}

TEST(ScreenEncoder, SmallPicturesHaveNoBlocks) {
    CTPImage img;
    ASSERT_TRUE(encodertest::MakePicture(img, 15, 100, Rgb(1, 2, 3)));
    EncodedFrame f;
    FrameHeader h;
    ASSERT_TRUE(EncodeKeyFrame(img, 6, f, h));
    // 15 / 16 is 0 columns, so the six block rows hold nothing. Encoding still succeeds and the
    // map is the lone closing byte.
    EXPECT_EQ((std::vector<uint8_t>{0}), Inflate(f.bytes.get() + 36, h.blockMapSize, 10));
}

TEST(PhotoQuality, FollowsThePhotoShare) {
    // 1920 x 480 is 3600 blocks. Above 25, the part of the quality over 25 shrinks with the photo
    // share, so 26 at full share drops to 25. A small share changes nothing: one block of 3600 at
    // quality 100 would otherwise give 99.98, cut to 99.
    struct Case {
        int quality;
        uint32_t photoBlocks;
        int expect;
    } cases[] = {
        {95, 360, 88},                                  // 10 % of 1920 x 480 -> trunc(70 * 0.9 + 25)
        {95, 72, 95},                                   // 2 %: unchanged
        {20, 3600, 20},                                 // no change at 25 and below
        {26, 3600, 25}, {100, 1, 100}, {100, 3600, 25}, // the whole picture photographic
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, AdjustedPhotoQuality(c.quality, c.photoBlocks, 1920, 480))
            << c.quality << " " << c.photoBlocks;
}

TEST(Palette, Type4KeepsEveryCodeOfAFewColouredFrame) {
    CodeHistogram hist{};
    hist[5] = 1;
    hist[4000] = 700;
    hist[100] = 3;
    ColourCodeTable colours;
    EncoderPalette p;
    Build256EntryPalette(hist, colours, p);
    ASSERT_EQ(3, p.used);
    EXPECT_EQ(5, p.codes[0]);
    EXPECT_EQ(100, p.codes[1]);
    EXPECT_EQ(4000, p.codes[2]);
    // Code 4000 fills entries 2 to 255, and its index is the first of them.
    EXPECT_EQ(2, p.indexOfCode[4000]);
    EXPECT_EQ(4000, p.codes[255]) << "unused entries repeat the last code";
    // A code that was not seen maps to its nearest colour, not to entry 0.
    EXPECT_EQ(2, p.indexOfCode[4032]);
}

TEST(Palette, Type4ThresholdLeavesFewerThan256Codes) {
    CodeHistogram hist{};
    for (int c = 0; c < 600; ++c)
        hist[size_t(c * 6)] = uint32_t(c + 1);
    ColourCodeTable colours;
    EncoderPalette p;
    Build256EntryPalette(hist, colours, p);
    // Counts 1..600: the smallest T with fewer than 256 above it is 345 (255 codes above).
    EXPECT_EQ(255, p.used);
    // The lowest code kept has count 346, which belongs to c = 345.
    EXPECT_EQ(345 * 6, p.codes[0]);
    // The codes must rise strictly, so none occurs twice and the index lookup below has one answer
    // for each.
    for (int i = 1; i < p.used; ++i)
        EXPECT_LT(p.codes[size_t(i - 1)], p.codes[size_t(i)]);
    for (int i = 0; i < p.used; ++i)
        EXPECT_EQ(i, p.indexOfCode[p.codes[size_t(i)]]);
}

TEST(Palette, Type16TakesTheCommonestBinsPerGroup) {
    CodeHistogram hist{};
    hist[63 << 6] = 1000;   // white: bin 0xF0, group 0
    hist[0] = 900;          // black: bin 0, group 0
    hist[32 << 6 | 3] = 50; // gray with strong red: bin 0x81 -> group 1
    ColourCodeTable colours;
    EncoderPalette p;
    Build16EntryPalette(hist, colours, p);
    ASSERT_EQ(3, p.used);
    // Group 0 in bin order (black, then white), then group 1.
    EXPECT_EQ(0, p.codes[0]);
    EXPECT_EQ(63 << 6 | 0, p.codes[1]); // luminance field (0xF0 >> 4) << 2 + 3 = 63
    EXPECT_EQ(32 << 6 | 3, p.codes[2]);
    // This code was never counted, but 62 >> 2 is 15, the same as for 63, so it falls in white's
    // bin and takes white's entry.
    EXPECT_EQ(1, p.indexOfCode[62 << 6]);
}

TEST(Palette, Type2FrameResendsItsPaletteAfterManyMultiColourBlocks) {
    for (int blocks : {20, 21}) {
        CTPImage img;
        ASSERT_TRUE(encodertest::MakePicture(img, 16 * 21, 16, Rgb(0, 0, 0)));
        // A new encoder for each count, so the second run does not inherit blocks from the first.
        ScreenEncoder e(nullptr);
        Configure(e, 2, 1);
        EncodedFrame f;
        ASSERT_EQ(1, e.Encode(img, f));
        EXPECT_EQ(24, HeaderOf(f).paletteSize) << "a key frame carries its palette";
        const CPixel three[3] = {Rgb(255, 255, 255), Rgb(200, 0, 0), Rgb(0, 0, 200)};
        for (int i = 0; i < blocks; ++i)
            encodertest::BlockWithEdges(img, 16 * i, 0, 20 + i, three);
        SetKey(e, 0);
        ASSERT_EQ(1, e.Encode(img, f));
        // Confirms that the picture really gave this many multi-colour blocks; otherwise the
        // palette check below would not test the limit.
        ASSERT_EQ(uint32_t(blocks), e.Statistics().count[2]);
        // Twenty blocks still use the key frame's palette; the twenty-first makes the delta frame
        // carry one again.
        EXPECT_EQ(blocks > 20 ? 24 : 0, HeaderOf(f).paletteSize) << blocks;
    }
}

} // namespace
