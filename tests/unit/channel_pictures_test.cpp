// A channel's two pictures against one plain picture: frames that change some block rows and leave the others are
// decoded once through ChannelPictures (the back picture brought up to the front one by copying only the rows the
// last frame changed, then decoded with its unchanged blocks left alone) and once by a decoder of their own into a
// single picture. After every frame the published picture must equal the plain one pixel for pixel. The SCV2
// decoder codes whole block rows only; a decoder of the test's own also reports a last block row of 1 to 15
// pixel rows, as the decoder interface allows.

#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "station/ChannelPictures.h"
#include "station/FrameDecoder.h"
#include "station/ScreenFrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Paints block row r of the picture with 4 x 4 cells in colours drawn from a few, new ones every call, so a
// block row that changes differs from its last content in every one of its pixel rows.
void PaintBlockRow(CTPImage& picture, int r, std::mt19937& random) {
    static const CPixel kColours[] = {{0, 0, 0, 0},     {255, 255, 255, 0}, {40, 120, 200, 0},
                                      {200, 30, 90, 0}, {10, 220, 60, 0},   {128, 128, 0, 0}};
    const int y0 = r * 16;
    const int y1 = std::min(int(picture.Height()), y0 + 16);
    for (int y = y0; y < y1; y += 4)
        for (int x = 0; x < int(picture.Width()); x += 4) {
            const CPixel colour = kColours[random() % std::size(kColours)];
            for (int dy = 0; dy < 4 && y + dy < y1; ++dy)
                for (int dx = 0; dx < 4 && x + dx < int(picture.Width()); ++dx)
                    picture.PutPixel(x + dx, y + dy, colour);
        }
    // Each pixel row of the block row gets a mark of its own, so that no row repeats the one before it.
    for (int y = y0; y < y1; ++y)
        picture.PutPixel(int(random() % picture.Width()), y, CPixel{uint8_t(y), uint8_t(random()), 7, 0});
}

std::vector<uint8_t> Encode(scv2::ScreenEncoder& encoder, CTPImage& picture, bool key) {
    scv2::EncoderParameters p;
    p.codingType = 5;
    p.photo = 0;
    p.keyFrame = key ? 1 : 0;
    encoder.SetParameters(p);
    scv2::EncodedFrame frame;
    EXPECT_NE(encoder.Encode(picture, frame), 0);
    return std::vector<uint8_t>(frame.bytes.get(), frame.bytes.get() + frame.length);
}

// The first differing pixel row of a and b, or -1 when they are equal.
int FirstDifferentRow(const CTPImage& a, const CTPImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return 0;
    const size_t rowBytes = size_t(a.Width()) * sizeof(CPixel);
    for (uint32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.GetBuffer(0, int(y)), b.GetBuffer(0, int(y)), rowBytes) != 0)
            return int(y);
    return -1;
}

// The frame codes of the decoder below: one byte per block row, 0 for a row the frame leaves alone, otherwise
// the seed of the row's new content.
using RowFrame = std::vector<uint8_t>;

// Draws what RowFrames say into its picture as a decoder does: every row when the picture does not hold the last
// frame, otherwise the changed rows only, and reports the rows it wrote, one per block row including a last
// partial one. `model` is what a plain decode of every frame so far shows.
class RowDecoder final : public FrameDecoder {
public:
    RowDecoder(int width, int height) {
        EXPECT_EQ(model.Create(uint32_t(width), uint32_t(height)), 0u);
        std::memset(static_cast<void*>(model.Pixels()), 0, model.GetAreaByteSize());
    }
    int Decode(const uint8_t*, uint32_t, CTPImage&) override { return 0; }
    int DecodeKept(const uint8_t* frame, uint32_t length, CTPImage& picture, bool pictureHoldsLastFrame,
                   const std::vector<uint8_t>** changedRows) override {
        const size_t rows = (model.Height() + 15) / 16;
        if (length != rows)
            return 0;
        for (size_t r = 0; r < rows; ++r)
            if (frame[r]) {
                std::mt19937 random{frame[r]};
                PaintBlockRow(model, int(r), random);
            }
        const bool everything =
            !pictureHoldsLastFrame || picture.Width() != model.Width() || picture.Height() != model.Height();
        if (everything && picture.Create(model.Width(), model.Height()) != 0)
            return 0;
        m_changed.assign(rows, 0);
        const size_t rowBytes = size_t(model.Width()) * sizeof(CPixel);
        for (size_t r = 0; r < rows; ++r) {
            if (!everything && !frame[r])
                continue;
            m_changed[r] = 1;
            for (uint32_t y = uint32_t(r * 16); y < std::min(model.Height(), uint32_t(r * 16 + 16)); ++y)
                std::memcpy(static_cast<void*>(picture.GetBuffer(0, int(y))), model.GetBuffer(0, int(y)), rowBytes);
        }
        *changedRows = &m_changed;
        return 1;
    }
    CTPImage model;

private:
    std::vector<uint8_t> m_changed;
};

// Frame f changes the block rows whose bit is set in kChanges[f]: each row changes in some frames and then stays
// for one or more, the last row among them, and some frames change nothing.
const unsigned kChanges[] = {0xF, 0x1, 0x8, 0x0, 0x6, 0x9, 0x8, 0x0, 0x0, 0x2, 0xF, 0x4, 0x8, 0x1, 0xC, 0x3};

TEST(ChannelPictures, PublishedPicturesEqualAPlainDecodeOfSCV2Frames) {
    for (int height : {16, 32, 48, 64, 240, 49, 57, 63}) {
        const int width = 48, blockRows = (height + 15) / 16;
        SCOPED_TRACE("48 x " + std::to_string(height));
        std::mt19937 random{uint32_t(height)};
        CTPImage source;
        ASSERT_EQ(source.Create(uint32_t(width), uint32_t(height)), 0u);
        for (int r = 0; r < blockRows; ++r)
            PaintBlockRow(source, r, random);
        scv2::ScreenEncoder encoder;
        scv2::ScreenDecoder plain;
        CTPImage expected;
        ScreenFrameDecoder decoder;
        ChannelPictures pictures;
        int partial = 0;
        for (size_t f = 0; f < std::size(kChanges); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            for (int r = 0; r < blockRows; ++r)
                if (f > 0 && ((kChanges[f] >> (r % 4)) & 1))
                    PaintBlockRow(source, r, random);
            const std::vector<uint8_t> frame = Encode(encoder, source, f == 0);
            ASSERT_EQ(plain.Decode(frame.data(), frame.size(), expected), 1);

            const bool holdsLastFrame = pictures.Prepare();
            const std::vector<uint8_t>* changed = nullptr;
            ASSERT_EQ(
                decoder.DecodeKept(frame.data(), uint32_t(frame.size()), pictures.Back(), holdsLastFrame, &changed), 1);
            pictures.Publish(changed);
            if (changed && std::count(changed->begin(), changed->end(), uint8_t(0)) > 0)
                ++partial;
            const int row = FirstDifferentRow(pictures.Front(), expected);
            EXPECT_EQ(row, -1) << "pixel row " << row << " (row " << row % 16 << " of block row " << row / 16
                               << ") differs from the plain decode";
        }
        EXPECT_GE(partial, 8) << "frames that changed only some block rows, as the decoder reported them";
    }
}

TEST(ChannelPictures, PublishedPicturesEqualAPlainDecodeForEveryLastBlockRowHeight) {
    for (int lastRowHeight = 1; lastRowHeight <= 16; ++lastRowHeight) {
        const int width = 40, height = 3 * 16 + lastRowHeight;
        SCOPED_TRACE("40 x " + std::to_string(height));
        RowDecoder decoder(width, height);
        ChannelPictures pictures;
        uint8_t seed = 1;
        for (size_t f = 0; f < std::size(kChanges); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            RowFrame frame(4, 0);
            for (int r = 0; r < 4; ++r)
                if ((kChanges[f] >> r) & 1)
                    frame[size_t(r)] = seed++;
            const bool holdsLastFrame = pictures.Prepare();
            const std::vector<uint8_t>* changed = nullptr;
            ASSERT_EQ(
                decoder.DecodeKept(frame.data(), uint32_t(frame.size()), pictures.Back(), holdsLastFrame, &changed), 1);
            pictures.Publish(changed);
            const int row = FirstDifferentRow(pictures.Front(), decoder.model);
            EXPECT_EQ(row, -1) << "pixel row " << row << " (row " << row % 16 << " of block row " << row / 16
                               << ") differs from the plain decode";
        }
    }
}

} // namespace
