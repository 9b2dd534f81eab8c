// The photo block coder's own outputs: DC bytes and pairs of known blocks, and the photo section's layout.
// (Round trips through the decoder are in the integration tests.)

#include "common/codec/photo/PhotoBlockCoder.h"
#include "common/codec/photo/PhotoHeader.h"
#include "common/codec/photo/PhotoSamples.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <vector>

using namespace scv2;

namespace {

// A picture `blocks` photo blocks wide and one high.
struct Picture {
    // Width must be declared before the pixels, whose size is computed from it. Block b starts 16
    // * b pixels into the top row, and its further rows are reached with the picture's width as
    // the stride.
    int width;
    std::vector<CPixel> pixels;
    Picture(int blocks, CPixel fill) : width(16 * blocks), pixels(size_t(16 * width), fill) {}
    CPixel& at(int x, int y) { return pixels[size_t(y * width + x)]; }
    const CPixel* block(int b) const { return pixels.data() + 16 * b; }
};

// One frame of a fresh coder: every block of `p` coded at `quality` (with or without chrominance), the section
// built into `out` (prefilled with `fill`, so bytes written past the section show).
struct CodedSection {
    PhotoBlockCoder coder;
    std::vector<uint8_t> out;
    int64_t size;
    PhotoHeader header;

    CodedSection(const Picture& p, int quality, bool colour, uint8_t fill = 0) : out(4096, fill) {
        // Setting the quality also starts a new, empty frame, so it has to come before the blocks.
        coder.SetQuality(quality);
        for (int b = 0; b < p.width / 16; ++b)
            coder.CodeBlock(p.block(b), p.width, colour);
        size = coder.BuildSection(out.data(), out.size());
    }
    // Must succeed before the header is used. The size is tested first because a failed section
    // has size -1, which would turn into a huge size_t.
    bool ReadHeader() { return size > 0 && ReadPhotoHeader(out.data(), size_t(size), header); }
};

std::vector<uint8_t> Inflate(const uint8_t* data, size_t size, size_t expected) {
    // Sixteen bytes more than expected, so that a stream that is somewhat too long still unpacks
    // and shows its real length to the caller, where an exact buffer would only give an error.
    std::vector<uint8_t> out(expected + 16);
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, data, uLong(size)), Z_OK);
    out.resize(length);
    return out;
}

TEST(PhotoSamples, VectorVersionsEqualTheScalarReference) {
    // Random pixels, and the colours at the ends of each channel's range.
    Picture p(8, CPixel{0, 0, 0, 0});
    // A fixed seed, so that a failing block comes up again on the next run.
    uint32_t x = 12345;
    for (CPixel& px : p.pixels) {
        x = x * 1664525u + 1013904223u;
        px = CPixel::FromWord(x);
        // True for about one pixel in eight. Its three channels are then set to 0 or 255, each by
        // its own bit, which covers the extremes that random values seldom combine.
        if ((x >> 29) == 0)
            px = CPixel{uint8_t((x >> 8) & 1 ? 255 : 0), uint8_t((x >> 9) & 1 ? 255 : 0),
                        uint8_t((x >> 10) & 1 ? 255 : 0), 0};
    }
    for (int b = 0; b < 8; ++b)
        for (bool chroma : {true, false}) {
            uint8_t reference[6 * 64];
            // Both buffers get the same filler, so samples left unwritten compare equal, and a
            // version that writes chrominance when none is asked for is caught.
            std::fill(std::begin(reference), std::end(reference), 0xAB);
            PhotoBlockSamplesScalar(p.block(b), p.width, chroma, reference);
            for (SimdLevel level : kSimdLevels) {
                // The processor running the test may lack some levels, and calling their code
                // there would crash.
                if (!SimdLevelAvailable(level))
                    continue;
                uint8_t vector[6 * 64];
                std::fill(std::begin(vector), std::end(vector), 0xAB);
                PhotoBlockSamplesFor(level)(p.block(b), p.width, chroma, vector);
                ASSERT_TRUE(std::equal(std::begin(reference), std::end(reference), std::begin(vector)))
                    << "block " << b << " " << SimdLevelName(level);
            }
        }
}

TEST(PhotoSamples, FormulasOfOnePixel) {
    // Pure blue: Y = 117 * 255 >> 10 = 29, Cb = (226 * 579 >> 10) + 128 = 255, Cr = (-29 * 730 >> 10) + 128 = 107.
    Picture p(1, CPixel{255, 0, 0, 0});
    // Six planes of 64 samples: four luminance blocks, then Cb from 4 * 64 and Cr from 5 * 64.
    uint8_t s[6 * 64];
    PhotoBlockSamplesScalar(p.block(0), p.width, true, s);
    EXPECT_EQ(s[0], 29);
    EXPECT_EQ(s[4 * 64], 255);
    // The shift rounds downward for negative values: -29 * 730 = -21170, shifted by 10, gives -21
    // and not -20, hence 107.
    EXPECT_EQ(s[5 * 64], 107);
}

TEST(PhotoBlockCoder, FlatBlockOfValue100IsDc50AndTheEndOfBlock) {
    Picture p(1, CPixel{100, 100, 100, 0});
    PhotoBlockCoder coder;
    coder.SetQuality(95);
    coder.CodeBlock(p.block(0), p.width, true);
    // One DC byte for each of the four 8x8 luminance blocks. The DC of a flat block is 8 * 100 =
    // 800, and divided by 16 it is stored as 50.
    EXPECT_EQ(coder.LumaPairs().dcBytes, (std::vector<uint8_t>{50, 50, 50, 50}));
    // With no other coefficients, each block has a single pair, the 0 that ends it.
    EXPECT_EQ(coder.LumaPairs().PairList(), (std::vector<uint32_t>{0, 0, 0, 0}));
    // Gray has no colour difference: both chrominance planes are 128, DC 1024 / 16.
    EXPECT_EQ(coder.ChromaPairs().dcBytes, (std::vector<uint8_t>{64, 64}));
    EXPECT_EQ(coder.ChromaPairs().PairList(), (std::vector<uint32_t>{0, 0}));
}

TEST(PhotoBlockCoder, LuminanceBlocksAreTakenInQuadrantOrder) {
    Picture p(1, CPixel{0, 0, 0, 0});
    const uint8_t level[4] = {16, 48, 96, 240};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Index 0 is top left, 1 top right, 2 bottom left, 3 bottom right. Each level differs,
            // so a wrong order shows in the DC bytes, which are half the level: 16 gives 8 and 240
            // gives 120.
            const uint8_t v = level[(x / 8) + 2 * (y / 8)];
            p.at(x, y) = CPixel{v, v, v, 0};
        }
    PhotoBlockCoder coder;
    coder.SetQuality(95);
    coder.CodeBlock(p.block(0), p.width, false);
    EXPECT_EQ(coder.LumaPairs().dcBytes, (std::vector<uint8_t>{8, 24, 48, 120}));
    // Coded without chrominance, the block leaves nothing at all in the chroma pairs, not even
    // neutral values.
    EXPECT_TRUE(coder.ChromaPairs().dcBytes.empty());
}

TEST(PhotoBlockCoder, FrameOfFlatBlocksHasSingleSymbolCodesAndOneByteStreams) {
    CodedSection section(Picture(3, CPixel{30, 200, 90, 0}), 95, true, 0xEE);
    const int64_t size = section.size;
    ASSERT_GT(size, int64_t(kPhotoHeaderSize));
    ASSERT_TRUE(section.ReadHeader());
    const PhotoHeader& h = section.header;
    const std::vector<uint8_t>& out = section.out;
    EXPECT_EQ(h.lumaCounts[0], 1);
    EXPECT_EQ(h.chromaCounts[0], 1);
    EXPECT_EQ(CodeListLength(h.lumaCounts), 0u);
    EXPECT_EQ(h.lumaBitsLength, 1u);
    EXPECT_EQ(h.chromaBitsLength, 1u);
    // The two extra bytes are the luminance and chrominance bit streams, one byte each. Neither
    // code list takes any room here.
    EXPECT_EQ(size_t(size), kPhotoHeaderSize + h.lumaDcSize + h.chromaDcSize + 2);
    EXPECT_EQ(out[size_t(size) - 2], 0);
    EXPECT_EQ(out[size_t(size) - 1], 0);
    // The first byte behind the section must still hold the filler given to CodedSection.
    EXPECT_EQ(out[size_t(size)], 0xEE) << "wrote past the section";

    // The DC streams follow the header directly, luminance first, each compressed with zlib. Three
    // photo blocks have 3 * 4 luminance and 3 * 2 chrominance DC bytes.
    const std::vector<uint8_t> lumaDc = Inflate(out.data() + kPhotoHeaderSize, h.lumaDcSize, 12);
    const std::vector<uint8_t> chromaDc = Inflate(out.data() + kPhotoHeaderSize + h.lumaDcSize, h.chromaDcSize, 6);
    EXPECT_EQ(lumaDc, std::vector<uint8_t>(12, section.coder.LumaPairs().dcBytes[0]));
    EXPECT_EQ(chromaDc.size(), 6u);
}

TEST(PhotoBlockCoder, GrayPhotoFramesCarryNoChrominance) {
    Picture p(2, CPixel{0, 0, 0, 0});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            p.at(x, y) = CPixel{uint8_t(x * 7), uint8_t(y * 13 + x), uint8_t(x * y), 0};
    // The pixels are coloured, but the flag is off, so the absence of chrominance comes from the
    // flag and not from the content.
    CodedSection section(p, 45, false);
    ASSERT_TRUE(section.ReadHeader());
    const PhotoHeader& h = section.header;
    EXPECT_EQ(h.chromaBitsLength, 0u);
    EXPECT_EQ(h.chromaDcSize, 0u);
    EXPECT_EQ(h.chromaCounts, (std::array<uint8_t, kLengthCountBytes>{}));
    EXPECT_EQ(h.lumaCounts[0], 0);
    // Without chrominance the section is just the header, the luminance DC stream, the code list
    // and the bit stream, with no padding between them.
    EXPECT_EQ(size_t(section.size), kPhotoHeaderSize + h.lumaDcSize + CodeListLength(h.lumaCounts) + h.lumaBitsLength);
}

TEST(PhotoBlockCoder, BitStreamLengthIsWritePositionPlusOneAndPartialByte) {
    // Two blocks of different content: the code is not a single symbol; the stream's bit count follows from the
    // counts and code lengths, so its byte length can be checked against the rule.
    Picture p(2, CPixel{0, 0, 0, 0});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            p.at(x, y) = CPixel{uint8_t(x * 16), uint8_t(x * 16), uint8_t(x * 16), 0};
    CodedSection section(p, 95, false);
    ASSERT_TRUE(section.ReadHeader());
    const PhotoHeader& h = section.header;
    const SymbolCounts counts = section.coder.LumaPairs().Counts();
    // Rebuilt from the coder's own symbol counts, so it gives the code lengths used in the
    // section.
    const HuffmanCode code = BuildHuffmanCode(counts);
    uint64_t bits = 0;
    // Each occurrence of a symbol costs its code length plus as many extra bits as its low four
    // bits say. Symbol 0x23 with a 5-bit code takes 5 + 3 = 8 bits.
    for (int s = 0; s < 256; ++s)
        bits += uint64_t(counts[size_t(s)]) * (code.length[size_t(s)] + (s & 15));
    // The whole bytes, one more always, and another if bits are left over: 16 bits take 3 bytes,
    // 17 take 4.
    EXPECT_EQ(h.lumaBitsLength, bits / 8 + 1 + (bits % 8 != 0));
    EXPECT_EQ(section.out[size_t(section.size) - 1], 0);
}

TEST(PhotoBlockCoder, BuildSectionFailsWithoutBlocksOrSpace) {
    Picture p(1, CPixel{10, 20, 30, 0});
    PhotoBlockCoder coder;
    coder.SetQuality(95);
    std::vector<uint8_t> out(4096);
    // No block has been coded yet, so there is nothing to build.
    EXPECT_EQ(coder.BuildSection(out.data(), out.size()), -1);
    coder.CodeBlock(p.block(0), p.width, true);
    const int64_t size = coder.BuildSection(out.data(), out.size());
    ASSERT_GT(size, 0);
    for (size_t space : {size_t(0), size_t(67), size_t(kPhotoHeaderSize + 4), size_t(size) - 1})
        EXPECT_EQ(coder.BuildSection(out.data(), space), -1) << space;
    // Failed attempts leave the coded blocks in place. A space of exactly the section's size is
    // enough, and the result is the same as before.
    EXPECT_EQ(coder.BuildSection(out.data(), size_t(size)), size);
    // A new frame starts empty.
    coder.SetQuality(95);
    // Without a new block the build fails, so none of the old frame's blocks are left. Reset below
    // has the same effect.
    EXPECT_EQ(coder.BuildSection(out.data(), out.size()), -1);
    coder.CodeBlock(p.block(0), p.width, true);
    coder.Reset();
    EXPECT_EQ(coder.BuildSection(out.data(), out.size()), -1);
}

TEST(PhotoBlockCoder, DcStreamBeyondSixteenBitsFailsTheSection) {
    // 20000 photo blocks whose four quadrants have random flat levels: 80000 luminance DC bytes of 7 random bits
    // each, which zlib cannot bring below 65536.
    Picture p(1, CPixel{0, 0, 0, 0});
    PhotoBlockCoder coder;
    coder.SetQuality(95);
    // Far more room than the section needs, so the failure at the end comes from the length of the
    // DC stream and not from lack of space.
    std::vector<uint8_t> out(1 << 20);
    uint32_t x = 99;
    for (int n = 0; n < 20000; ++n) {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            x = x * 1664525u + 1013904223u;
            // A flat level from 0 to 255 gives a DC byte from 0 to 127, hence 7 random bits. 80000
            // of them hold about 70000 bytes of information, above the 65535 that a 16-bit length
            // can state.
            const uint8_t level = uint8_t(x >> 24);
            for (int y = 0; y < 8; ++y)
                for (int i = 0; i < 8; ++i)
                    p.at(8 * (quadrant & 1) + i, 8 * (quadrant >> 1) + y) = CPixel{level, level, level, 0};
        }
        coder.CodeBlock(p.block(0), p.width, false);
        // Building in the middle of a frame does not end it: the blocks coded afterwards add to
        // the same streams. The 48004 DC bytes so far carry about 42000 bytes of information.
        if (n == 12000) { // 48000 DC bytes still fit
            EXPECT_GT(coder.BuildSection(out.data(), out.size()), 0);
        }
    }
    EXPECT_EQ(coder.BuildSection(out.data(), out.size()), -1);
}

} // namespace
