// Encoder -> decoder round trips over sequences of key and delta frames for every coding type. The decoder is the
// oracle: every decoded picture must equal what the format can carry of the source.
//
// The scenes use a set of colours that are exact in RGB 5-6-5 and have pairwise different colour codes, and no
// photographic blocks, so "what the format can carry" is a per-pixel function of the source colour:
//   type 6: the 5-6-5 reduction; type 5 (and type 4 with fewer than 256 codes): the colour of the pixel's code;
//   type 3 and 1: the gray level; type 2: the palette colour its code maps to.

#include "common/codec/BlockState.h"
#include "common/codec/ColourCoder.h"
#include "common/codec/ColourSymbols.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "tests/support/EncoderPictures.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace scv2;
using encodertest::Fill;
using encodertest::Rgb;

const CPixel kColours[] = {
    Rgb(248, 248, 248), Rgb(0, 0, 0),     Rgb(0, 120, 128), Rgb(192, 192, 192), Rgb(0, 0, 128),
    Rgb(160, 32, 32),   Rgb(32, 160, 64), Rgb(248, 200, 0), Rgb(96, 96, 96),    Rgb(200, 100, 248),
};
enum { kWhite, kBlack, kTeal, kSilver, kNavy, kRed, kGreen, kYellow, kGray, kViolet };

TEST(RoundTripColours, AreExactIn565AndHaveDistinctCodes) {
    std::set<uint16_t> codes;
    for (CPixel p : kColours) {
        EXPECT_EQ(0, p.red & 7);
        EXPECT_EQ(0, p.green & 3);
        EXPECT_EQ(0, p.blue & 7);
        codes.insert(ColourCoder::Instance()->CodeOf(p));
    }
    EXPECT_EQ(std::size(kColours), codes.size());
}

// What the decoder must show for a source pixel.
class Carried {
public:
    explicit Carried(int type) : m_type(type) {}
    // Blocks kept in the decoder's history keep the colours of the palette they were coded with, so for types 2
    // and 4 a pixel may show the mapping of any palette sent so far.
    bool Matches(CPixel source, CPixel shown, const ScreenEncoder& e, const std::vector<EncoderPalette>& sent) const {
        if (m_type != 2 && m_type != 4)
            return (*this)(source, e).Word() == shown.Word();
        const uint16_t code = ColourCoder::Instance()->CodeOf(source);
        for (const EncoderPalette& pal : sent)
            if (m_table[pal.codes[pal.indexOfCode[code]]].Word() == shown.Word())
                return true;
        return false;
    }
    CPixel operator()(CPixel p, const ScreenEncoder& e) const {
        const uint16_t code = ColourCoder::Instance()->CodeOf(p);
        switch (m_type) {
        case 1:
        case 3:
            return GraySymbolToPixel((6u * p.green + 3u * p.red + p.blue) / 160);
        case 2:
        case 4: {
            const EncoderPalette& pal = e.CurrentPalette();
            return m_table[pal.codes[pal.indexOfCode[code]]];
        }
        case 5:
            return m_table[code];
        default:
            return Rgb565ToPixel(unsigned(p.red >> 3) << 11 | unsigned(p.green >> 2) << 5 | unsigned(p.blue >> 3));
        }
    }

private:
    int m_type;
    ColourCodeTable m_table;
};

// An encoder and a decoder joined by a "link" that can drop frames.
struct Session {
    ScreenEncoder encoder{nullptr};
    scv2::ScreenDecoder decoder;
    CTPImage shown;
    Carried carried;
    int type;
    int frames = 0;
    std::array<uint32_t, 256> stateTotals{};
    std::vector<uint8_t> changeMap;
    const CTPImage* previous = nullptr;
    std::unique_ptr<CTPImage> last;
    std::vector<EncoderPalette> palettesSent;

    explicit Session(int t) : carried(t), type(t) {}

    // Encodes `img` (a copy: type 1 writes into its picture) with a change map from comparing block rows with the
    // last picture, as the capture thread does; delivers it unless told not to.
    ::testing::AssertionResult Send(const CTPImage& img, bool key, bool deliver = true) {
        CTPImage copy;
        copy.DuplicateFrom(&img);
        const int rows = int(img.Height()) / 16;
        changeMap.assign(size_t(rows), 1);
        if (last && !key && last->Width() == img.Width() && last->Height() == img.Height()) {
            const size_t rowBytes = size_t(img.Width()) * 4 * 16;
            for (int r = 0; r < rows; ++r)
                changeMap[size_t(r)] = memcmp(img.GetBuffer(0, 16 * r), last->GetBuffer(0, 16 * r), rowBytes) != 0;
        }
        EncoderParameters p;
        p.codingType = type;
        p.photo = 0;
        p.quality = 95;
        p.keyFrame = key;
        encoder.SetParameters(p);
        encoder.SetChangeMap(changeMap.data(), changeMap.size());
        EncodedFrame f;
        if (!encoder.Encode(copy, f))
            return ::testing::AssertionFailure() << "encode failed, frame " << frames;
        ++frames;
        FrameHeader header;
        if (deliver && ReadFrameHeader(f.bytes.get(), f.length, header) && header.paletteSize)
            palettesSent.push_back(encoder.CurrentPalette());
        for (size_t s = 0; s < 256; ++s)
            stateTotals[s] += encoder.Statistics().count[s];
        last = std::make_unique<CTPImage>();
        last->DuplicateFrom(&img);
        if (!deliver)
            return ::testing::AssertionSuccess();
        if (!decoder.Decode(f.bytes.get(), f.length, shown))
            return ::testing::AssertionFailure() << "decoder rejected frame " << frames;
        return Check(img);
    }

    ::testing::AssertionResult Check(const CTPImage& img) const {
        if (shown.Width() != img.Width() || shown.Height() != img.Height())
            return ::testing::AssertionFailure() << "size " << shown.Width() << "x" << shown.Height();
        const int w = int(img.Width()) & ~15, h = int(img.Height()) & ~15;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const CPixel want = carried(img.GetPixel2(x, y), encoder);
                const CPixel got = shown.GetPixel2(x, y);
                if (!carried.Matches(img.GetPixel2(x, y), got, encoder, palettesSent))
                    return ::testing::AssertionFailure()
                           << "type " << type << " frame " << frames << " pixel " << x << "," << y << ": want "
                           << std::hex << want.Word() << " got " << got.Word();
            }
        return ::testing::AssertionSuccess();
    }
    uint32_t HistoryStatesAbove0() const {
        uint32_t n = 0;
        for (int k = 1; k < kHistoryDepth; ++k)
            n += stateTotals[size_t(HistoryState(k))];
        return n;
    }
};

// The average colour of the 16 x 16 block at (bx, by), each channel rounded down.
CPixel BlockAverage(const CTPImage& img, int bx, int by) {
    uint32_t sums[3] = {};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const CPixel q = img.GetPixel2(bx + x, by + y);
            sums[0] += q.blue;
            sums[1] += q.green;
            sums[2] += q.red;
        }
    return CPixel{uint8_t(sums[0] / 256), uint8_t(sums[1] / 256), uint8_t(sums[2] / 256), 0};
}

// One frame encoded by `e` with `p` and decoded by a fresh decoder into `shown`; `header`, when given, receives
// the frame's header.
::testing::AssertionResult EncodeAndDecode(ScreenEncoder& e, const EncoderParameters& p, CTPImage& img, CTPImage& shown,
                                           FrameHeader* header = nullptr) {
    e.SetParameters(p);
    EncodedFrame f;
    if (e.Encode(img, f) != 1)
        return ::testing::AssertionFailure() << "encode failed";
    if (header && !ReadFrameHeader(f.bytes.get(), f.length, *header))
        return ::testing::AssertionFailure() << "the encoder wrote a header its reader rejects";
    scv2::ScreenDecoder d;
    if (d.Decode(f.bytes.get(), f.length, shown) != 1)
        return ::testing::AssertionFailure() << "decoder rejected the frame";
    return ::testing::AssertionSuccess();
}

// A desktop of flat windows and text from the round-trip colours; `windowX` places the movable window.
void DrawDesktop(CTPImage& img, int windowX, int scroll, bool cursorOn, bool singleInk) {
    const int w = int(img.Width()), h = int(img.Height());
    // With a single ink every block holds at most two colours: a white desktop, and the moving window a plain
    // silver rectangle on the block grid.
    Fill(img, 0, 0, w, h, kColours[singleInk ? kWhite : kTeal]);
    // A document window whose text scrolls.
    Fill(img, 16, 16, w / 2, h - 48, kColours[kWhite]);
    std::mt19937 rng(5);
    for (int line = 0; line < 40; ++line) {
        const int y = 24 + line * 14 - scroll;
        if (y < 24 || y + 12 > h - 40)
            continue;
        for (int cx = 24; cx + 8 < 16 + w / 2 - 8; cx += 8) {
            const uint32_t shape = uint32_t(line * 977 + cx * 31) * 2654435761u;
            if (shape % 7 == 0)
                continue;
            Fill(img, cx + int(shape >> 8) % 4, y + 2, 2, 8, kColours[kBlack]);
            Fill(img, cx + 1, y + 2 + int(shape >> 12) % 6, 5, 2, kColours[kBlack]);
        }
    }
    if (cursorOn)
        Fill(img, 100, 40, 2, 12, kColours[kBlack]);
    // A window that moves: silver frame, navy title with white text, coloured panels.
    const int ww = (w / 3) & ~15, wh = (h / 2) & ~15;
    const int wy = (h / 4) & ~15;
    if (singleInk)
        windowX &= ~15;
    Fill(img, windowX, wy, ww, wh, kColours[kSilver]);
    if (!singleInk) {
        Fill(img, windowX + 3, wy + 3, ww - 6, 18, kColours[kNavy]);
        Fill(img, windowX + 8, wy + 8, 40, 6, kColours[kWhite]);
        Fill(img, windowX + 10, wy + 30, ww / 3, wh / 3, kColours[kRed]);
        Fill(img, windowX + 10 + ww / 3, wy + 30, ww / 3, wh / 3, kColours[kGreen]);
        Fill(img, windowX + 10, wy + 30 + wh / 3, ww - 20, 20, kColours[kYellow]);
        Fill(img, windowX + 14, wy + 34, 20, 20, kColours[kViolet]);
        Fill(img, windowX + 18, wy + 38, 12, 12, kColours[kGray]);
    }
}

class EveryType : public ::testing::TestWithParam<int> {};

TEST_P(EveryType, WindowMovedBackAndForthWithScrollingTextAndABlinkingCursor) {
    const int type = GetParam();
    Session s(type);
    CTPImage img;
    ASSERT_EQ(0u, img.Create(400, 300));
    // Type 1 shows two levels per block: keep its blocks to two colours.
    const bool singleInk = type == 1;
    const int positions[] = {200, 216, 232, 216, 200, 216, 232, 248, 232, 216, 200};
    int frame = 0;
    for (int round = 0; round < 3; ++round) {
        for (int x : positions) {
            DrawDesktop(img, x, (frame / 4) * 14 % 56, frame % 2 == 0, singleInk);
            ASSERT_TRUE(s.Send(img, frame == 0 || frame % 25 == 0));
            ++frame;
        }
    }
    EXPECT_GT(s.HistoryStatesAbove0(), 0u) << "the window's old places come back from history";
    EXPECT_GT(s.stateTotals[kStateCopyLeft], 0u);
    EXPECT_GT(s.stateTotals[kStateTwoColour], 0u);
    if (type != 1) {
        EXPECT_GT(s.stateTotals[kStateMultiColour], 0u);
    }
}

TEST_P(EveryType, FramesNotDeliveredAreRepairedByTheNextKeyFrame) {
    const int type = GetParam();
    Session s(type);
    CTPImage img;
    ASSERT_EQ(0u, img.Create(256, 160));
    DrawDesktop(img, 40, 0, true, type == 1);
    ASSERT_TRUE(s.Send(img, true));
    for (int i = 0; i < 4; ++i) {
        DrawDesktop(img, 40 + 16 * i, 14 * i, i % 2 == 0, type == 1);
        ASSERT_TRUE(s.Send(img, false, /*deliver=*/false));
    }
    DrawDesktop(img, 72, 28, false, type == 1);
    ASSERT_TRUE(s.Send(img, true));
    for (int i = 0; i < 4; ++i) {
        DrawDesktop(img, 72 - 16 * i, 28, i % 2 == 1, type == 1);
        ASSERT_TRUE(s.Send(img, false));
    }
}

TEST_P(EveryType, LongRandomSequenceKeepsTheHistoriesInStep) {
    // 150 frames: the window jumps between a few places, the text scrolls now and then, the cursor blinks; a key
    // frame every 100th frame as the capture thread sends them.
    const int type = GetParam();
    Session s(type);
    CTPImage img;
    ASSERT_EQ(0u, img.Create(192, 128));
    std::mt19937 rng(uint32_t(type) * 77);
    int scroll = 0;
    for (int frame = 0; frame < 150; ++frame) {
        const int x = 16 * int(rng() % 6);
        if (rng() % 5 == 0)
            scroll = (scroll + 14) % 70;
        DrawDesktop(img, x, scroll, rng() % 2 == 0, type == 1);
        ASSERT_TRUE(s.Send(img, frame % 100 == 0)) << "frame " << frame;
    }
    EXPECT_GT(s.HistoryStatesAbove0(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::Range(1, 7));

TEST(RoundTrip, PictureSizesThatAreNotMultiplesOf16) {
    for (int type : {1, 2, 5, 6}) {
        Session s(type);
        CTPImage img;
        ASSERT_EQ(0u, img.Create(1366 / 4, 77));
        DrawDesktop(img, 30, 0, true, true);
        ASSERT_TRUE(s.Send(img, true));
        DrawDesktop(img, 46, 14, false, true);
        ASSERT_TRUE(s.Send(img, false));
    }
}

TEST(RoundTrip, TwoLevelBlocksOfType1) {
    CTPImage img;
    ASSERT_EQ(0u, img.Create(32, 16));
    // Block 0: white, a mid gray and black; block 1 is noise with the edge threshold out of reach.
    Fill(img, 0, 0, 32, 16, kColours[kWhite]);
    Fill(img, 0, 0, 6, 16, kColours[kGray]);
    Fill(img, 2, 4, 3, 3, kColours[kBlack]);
    CTPImage source;
    source.DuplicateFrom(&img);
    ScreenEncoder e(nullptr);
    EncoderParameters p;
    p.codingType = 1;
    p.photo = 0;
    CTPImage shown;
    ASSERT_TRUE(EncodeAndDecode(e, p, img, shown));
    // Pixels darker than the block average are black; the rest show the average of the bright ones (white).
    const int averageGray = BlockAverage(source, 0, 0).GetGray2();
    const CPixel white = GraySymbolToPixel((6u * 248 + 3u * 248 + 248) / 160);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool dark = source.GetPixel2(x, y).GetGray2() < averageGray;
            EXPECT_EQ((dark ? GraySymbolToPixel(0) : white).Word(), shown.GetPixel(x, y)) << x << "," << y;
        }
}

// Four blocks of noise, photographic to the classifier, as type 6 through an encoder without a photo coder.
class PhotographicBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0u, img.Create(32, 32));
        encodertest::Noise(img, 0, 0, 32, 32, 1);
    }
    ::testing::AssertionResult EncodeWithPhotoSwitch(int photo) {
        EncoderParameters p;
        p.codingType = 6;
        p.photo = photo;
        return EncodeAndDecode(e, p, img, shown);
    }
    CTPImage img, shown;
    ScreenEncoder e{nullptr};
};

TEST_F(PhotographicBlocks, WithoutAPhotoCoderArePixels) {
    ASSERT_TRUE(EncodeWithPhotoSwitch(1));
    const Carried carried(6);
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(kStateMultiColour, e.Blocks()[b].state);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(carried(img.GetPixel2(x, y), e).Word(), shown.GetPixel(x, y));
}

TEST_F(PhotographicBlocks, WithPhotoOffShowTheirAverage) {
    ASSERT_TRUE(EncodeWithPhotoSwitch(0));
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(kStateSolid, e.Blocks()[b].state);
        const int bx = 16 * (b % 2), by = 16 * (b / 2);
        const CPixel average = BlockAverage(img, bx, by);
        const CPixel want =
            Rgb565ToPixel(unsigned(average.red >> 3) << 11 | unsigned(average.green >> 2) << 5 | (average.blue >> 3));
        EXPECT_EQ(want.Word(), shown.GetPixel(bx + 7, by + 9)) << b;
    }
}

TEST(RoundTrip, HalfSizeFramesDecodeAtHalfTheSize) {
    for (int type : {1, 2, 4, 5, 6}) {
        CTPImage img;
        ASSERT_EQ(0u, img.Create(320, 200));
        DrawDesktop(img, 100, 0, true, false);
        ScreenEncoder e(nullptr);
        EncoderParameters p;
        p.codingType = type;
        p.photo = 0;
        p.halfSize = 1;
        scv2::ScreenDecoder d;
        CTPImage shown;
        for (int frame = 0; frame < 3; ++frame) {
            p.keyFrame = frame == 0;
            e.SetParameters(p);
            DrawDesktop(img, 100 + 16 * frame, 0, frame % 2 == 0, false);
            EncodedFrame f;
            ASSERT_EQ(1, e.Encode(img, f)) << type;
            FrameHeader h;
            ASSERT_TRUE(ReadFrameHeader(f.bytes.get(), f.length, h));
            EXPECT_EQ(160, h.width);
            EXPECT_EQ(100, h.height);
            EXPECT_EQ(frame == 0 ? 0 : 1, h.deltaFlag);
            ASSERT_EQ(1, d.Decode(f.bytes.get(), f.length, shown)) << type << " frame " << frame;
        }
        if (type != 6)
            continue;
        // A flat area of the last picture shows its colour at half size.
        const CPixel teal = shown.GetPixel2(150, 90);
        EXPECT_EQ(Rgb565ToPixel(0 << 11 | (120 >> 2) << 5 | (128 >> 3)).Word(), teal.Word());
    }
}

// With the system's photo coder: photographic blocks become photo blocks and the frame carries q'.
TEST(RoundTripWithPhotoCoder, PhotoShareLowersTheQualityInTheHeader) {
    struct Case {
        int noiseBlocks; // of 100
        int quality;
    } cases[] = {{10, 88}, {2, 95}};
    for (const Case& c : cases) {
        ScreenEncoder e;
        if (!e.HasPhotoCoder())
            GTEST_SKIP() << "no photo coder in this build";
        CTPImage img;
        ASSERT_EQ(0u, img.Create(160, 160));
        Fill(img, 0, 0, 160, 160, kColours[kWhite]);
        for (int i = 0; i < c.noiseBlocks; ++i)
            encodertest::Noise(img, 16 * i, 48, 16, 16, uint32_t(i + 1));
        EncoderParameters p;
        p.codingType = 6;
        p.quality = 95;
        FrameHeader h;
        CTPImage shown;
        ASSERT_TRUE(EncodeAndDecode(e, p, img, shown, &h));
        EXPECT_EQ(uint32_t(c.noiseBlocks), e.Statistics().count[kStatePhoto]);
        EXPECT_EQ(c.quality, h.quality) << c.noiseBlocks;
        EXPECT_NE(0u, h.photoSize);
    }
}

TEST(RoundTripWithPhotoCoder, HalfSizeFlattensPhotoBlocksBeforeShrinking) {
    ScreenEncoder e;
    if (!e.HasPhotoCoder())
        GTEST_SKIP() << "no photo coder in this build";
    CTPImage img;
    ASSERT_EQ(0u, img.Create(128, 64));
    Fill(img, 0, 0, 128, 64, kColours[kWhite]);
    encodertest::Noise(img, 32, 16, 32, 32, 9); // four photographic blocks
    CTPImage source;
    source.DuplicateFrom(&img);
    EncoderParameters p;
    p.codingType = 6;
    p.halfSize = 1;
    CTPImage shown;
    ASSERT_TRUE(EncodeAndDecode(e, p, img, shown));
    ASSERT_EQ(64u, shown.Width());
    // Each noise block shrinks to an 8 x 8 square of its average colour.
    for (int b = 0; b < 4; ++b) {
        const int bx = 32 + 16 * (b % 2), by = 16 + 16 * (b / 2);
        const CPixel average = BlockAverage(source, bx, by);
        const CPixel got = shown.GetPixel2(bx / 2 + 4, by / 2 + 4);
        EXPECT_NEAR(average.blue, got.blue, 8) << b;
        EXPECT_NEAR(average.green, got.green, 4) << b;
        EXPECT_NEAR(average.red, got.red, 8) << b;
    }
}

} // namespace
