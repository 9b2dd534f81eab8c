// Photo blocks written by the photo coder and read back by the station's decoder: picture quality per quality
// setting, the same bytes from every transform version, luminance-only frames, flat blocks, the 27-bit codes, and
// whole frames from the screen encoder with its capture parameters.

#include "common/codec/BlockState.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/codec/photo/CoefficientBitReader.h"
#include "common/codec/photo/HuffmanCode.h"
#include "common/codec/photo/PhotoBlockCoder.h"
#include "common/codec/photo/PrefixCode.h"
#include "tests/support/PhotoPicture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <vector>

using namespace scv2;

namespace {

// A key frame whose blocks are all photo blocks, as the encoder lays it out: header, block map, photo section.
std::vector<uint8_t> PhotoKeyFrame(const CTPImage& picture, int quality, SimdLevel level,
                                   int codingType = kCodingRgb565) {
    const int columns = int(picture.Width()) / 16, rows = int(picture.Height()) / 16;
    // Every block a photo block, then the end mark.
    std::vector<uint8_t> map(size_t(columns * rows), kStatePhoto);
    map.push_back(0);
    std::vector<uint8_t> frame(kFrameHeaderSize + compressBound(uLong(map.size())) + 1024 * map.size() + 4096);
    uLongf mapSize = uLongf(frame.size() - kFrameHeaderSize);
    EXPECT_EQ(compress(frame.data() + kFrameHeaderSize, &mapSize, map.data(), uLong(map.size())), Z_OK);

    PhotoBlockCoder coder(level);
    coder.SetQuality(quality);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            coder.CodeBlock(picture.GetBuffer(16 * c, 16 * r), int(picture.Width()), codingType != kCodingGrayPhoto);
    const size_t photoAt = kFrameHeaderSize + mapSize;
    const int64_t photoSize = coder.BuildSection(frame.data() + photoAt, frame.size() - photoAt - 4);
    EXPECT_GT(photoSize, 0);

    FrameHeader h;
    h.deltaFlag = kKeyFrame;
    h.width = uint16_t(picture.Width());
    h.height = uint16_t(picture.Height());
    h.codingType = uint8_t(codingType);
    h.quality = uint8_t(quality);
    h.blockMapSize = uint16_t(mapSize);
    h.photoSize = uint32_t(photoSize > 0 ? photoSize : 0);
    WriteFrameHeader(h, frame.data());
    frame.resize(photoAt + size_t(photoSize > 0 ? photoSize : 0) + 4);
    return frame;
}

// Over the three colour channels of the rectangle.
double Psnr(const CTPImage& a, const CTPImage& b, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const CPixel p = a.GetPixel2(x, y), q = b.GetPixel2(x, y);
            for (int d : {p.blue - q.blue, p.green - q.green, p.red - q.red})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

CTPImage& Photo() {
    static CTPImage picture;
    if (!picture.HasPixels()) {
        picture.Create(160, 96); // 10 x 6 blocks
        testsupport::RenderPhoto(picture, 11);
    }
    return picture;
}

TEST(PhotoRoundTrip, EachQualityDecodesAboveItsFloor) {
    // Floors a little under what this picture measured (95: 36.67 dB, 45: 35.38, 35: 34.90, 25: 34.29; at 95
    // every AC quantiser is 1, so what is lost there is mostly the 4:2:0 chrominance): a broken transform,
    // quantiser or bit stream loses far more.
    struct Case {
        int quality;
        double floor;
    };
    double previous = 100;
    for (const Case& c : std::vector<Case>{{95, 36.0}, {45, 34.8}, {35, 34.3}, {25, 33.7}}) {
        const std::vector<uint8_t> frame = PhotoKeyFrame(Photo(), c.quality, ActiveSimdLevel());
        scv2::ScreenDecoder decoder;
        CTPImage shown;
        ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), shown)) << c.quality;
        const double psnr = Psnr(Photo(), shown, 0, 0, 160, 96);
        EXPECT_GT(psnr, c.floor) << "quality " << c.quality;
        EXPECT_LT(psnr, previous + 0.01) << "a lower quality should not look better";
        previous = psnr;
        RecordProperty("psnr_q" + std::to_string(c.quality), std::to_string(psnr));
        std::printf("quality %d: %zu bytes, PSNR %.2f dB\n", c.quality, frame.size(), psnr);
    }
}

TEST(PhotoRoundTrip, EveryTransformVersionWritesTheSameFrame) {
    for (int quality : {95, 45, 35, 25}) {
        const std::vector<uint8_t> reference = PhotoKeyFrame(Photo(), quality, SimdLevel::Scalar);
        for (SimdLevel level : kSimdLevels) {
            if (level == SimdLevel::Scalar || !SimdLevelAvailable(level))
                continue;
            EXPECT_EQ(PhotoKeyFrame(Photo(), quality, level), reference)
                << "quality " << quality << " " << SimdLevelName(level);
        }
    }
}

TEST(PhotoRoundTrip, GrayPhotoFramesDecodeToTheirLuminance) {
    const std::vector<uint8_t> frame = PhotoKeyFrame(Photo(), 95, ActiveSimdLevel(), kCodingGrayPhoto);
    scv2::ScreenDecoder decoder;
    CTPImage shown;
    ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), shown));
    double sum = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 160; ++x) {
            const CPixel p = Photo().GetPixel2(x, y), q = shown.GetPixel2(x, y);
            ASSERT_TRUE(q.blue == q.green && q.green == q.red) << x << "," << y;
            const int luma = (601 * p.green + 306 * p.red + 117 * p.blue) >> 10;
            sum += double(luma - q.green) * (luma - q.green);
        }
    EXPECT_GT(10 * std::log10(255.0 * 255.0 / (sum / (160 * 96))), 40.0);
}

TEST(PhotoRoundTrip, FlatBlocksComeBackFlat) {
    // All blocks flat: every coefficient block is its DC byte and the end of block, the single-symbol case in
    // both classes. Value 100 is exact (DC byte 50); other colours come back within what the truncated DC bytes
    // allow: each plane's level down by less than 2, which the colour conversion turns into up to 5 per channel.
    for (CPixel colour :
         {CPixel{100, 100, 100, 0}, CPixel{30, 200, 90, 0}, CPixel{255, 255, 255, 0}, CPixel{0, 0, 0, 0}}) {
        CTPImage flat;
        flat.Create(48, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                flat.PutPixel(x, y, colour);
        const std::vector<uint8_t> frame = PhotoKeyFrame(flat, 95, ActiveSimdLevel());
        scv2::ScreenDecoder decoder;
        CTPImage shown;
        ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), shown));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                const CPixel q = shown.GetPixel2(x, y);
                const int tolerance = colour == CPixel{100, 100, 100, 0} ? 0 : 5;
                for (int d : {q.blue - colour.blue, q.green - colour.green, q.red - colour.red})
                    ASSERT_LE(std::abs(d), tolerance) << x << "," << y;
                ASSERT_EQ(q.GetGray2(), shown.GetPixel2(0, 0).GetGray2()) << "not flat at " << x << "," << y;
            }
    }
}

TEST(PhotoRoundTrip, LengthLimitedCodesDecodeWithTheDecodersPrefixCode) {
    // Fibonacci counts over 30 symbols want a 29-bit code; the limited code must still be one the decoder builds,
    // and every symbol's code must read back as that symbol.
    SymbolCounts counts{};
    uint32_t a = 1, b = 1;
    const int symbols[30] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x11, 0x12, 0x13,
                             0x14, 0x15, 0x21, 0x22, 0x23, 0x31, 0x32, 0x41, 0x42, 0x51, 0x61, 0x71, 0xE1, 0xE2, 0xF0};
    for (int s : symbols) {
        counts[size_t(s)] = a;
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    const HuffmanCode code = BuildHuffmanCode(counts);
    PrefixCode decoderCode;
    ASSERT_TRUE(decoderCode.build(code.lengthCounts, code.codeList.data()));
    for (int s : symbols) {
        ASSERT_GE(code.length[size_t(s)], 1);
        ASSERT_LE(code.length[size_t(s)], kMaxCodeLength);
        // The code, left-aligned in a few bytes.
        uint8_t bytes[8] = {};
        const uint64_t aligned = uint64_t(code.code[size_t(s)]) << (64 - code.length[size_t(s)]);
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(aligned >> (56 - 8 * i));
        CoefficientBitReader bits(bytes, sizeof bytes);
        EXPECT_EQ(decoderCode.Decode(bits), unsigned(s)) << std::hex << s;
    }
}

// A desktop with a photo window, through the screen encoder with the capture thread's parameters.
TEST(PhotoRoundTrip, ScreenEncoderWithCaptureParametersMakesCompleteFrames) {
    CTPImage desktop;
    desktop.Create(320, 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 320; ++x)
            desktop.PutPixel(x, y, (x / 8 + y / 12) % 7 == 0 ? CPixel{20, 20, 20, 255} : CPixel{235, 230, 225, 255});
    CTPImage photo;
    photo.Create(160, 96);
    testsupport::RenderPhoto(photo, 4);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 160; ++x)
            desktop.PutPixel(64 + x, 48 + y, photo.GetPixel2(x, y));

    for (int type : {kCodingRgb565, kCodingColourCode, kCodingPalette256, kCodingGrayPhoto}) {
        ScreenEncoder encoder;
        ASSERT_TRUE(encoder.HasPhotoCoder());
        encoder.SetParameters({.codingType = type, .photo = 1, .quality = 95, .keyFrame = 1});
        CTPImage source;
        source.DuplicateFrom(&desktop);
        EncodedFrame frame;
        ASSERT_EQ(1, encoder.Encode(source, frame)) << "type " << type;
        EXPECT_EQ(encoder.Statistics().count[kStatePhoto], 60u) << "type " << type;
        FrameHeader h;
        ASSERT_TRUE(ReadFrameHeader(frame.bytes.get(), frame.length, h));
        EXPECT_GT(h.photoSize, 0u);
        // 25 % of the picture is photographic: q' = (95 - 25) * 0.75 + 25.
        EXPECT_EQ(h.quality, 77);

        scv2::ScreenDecoder decoder;
        CTPImage shown;
        ASSERT_EQ(1, decoder.Decode(frame.bytes.get(), frame.length, shown)) << "type " << type;
        if (type != kCodingGrayPhoto) {
            EXPECT_GT(Psnr(desktop, shown, 64, 48, 160, 96), 36.0) << "type " << type;
        }
    }
}

} // namespace
