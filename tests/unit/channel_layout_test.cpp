#include "common/image/CTPImage.h"
#include "station/ChannelLabel.h"
#include "station/ChannelLayout.h"

#include <gtest/gtest.h>

namespace {

void Fill(CTPImage& img, uint32_t w, uint32_t h, CPixel p) {
    ASSERT_EQ(0u, img.Create(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.PutPixel(int(x), int(y), p);
}

} // namespace

TEST(ChannelLayout, AreasForEachCount) {
    struct Case {
        int count;
        LayoutRect client;
        std::vector<LayoutRect> areas;
        bool black;
        LayoutRect blackArea;
    };
    const Case cases[] = {
        {0, {0, 0, 1024, 768}, {}, false, {}},
        {1, {0, 0, 1024, 768}, {{0, 0, 1024, 768}}, false, {}},
        {2, {0, 0, 1024, 768}, {{0, 0, 512, 768}, {512, 0, 1024, 768}}, false, {}},
        {3,
         {0, 0, 1024, 768},
         {{0, 0, 512, 384}, {512, 0, 1024, 384}, {0, 384, 512, 768}},
         true,
         {512, 384, 1024, 768}},
        {4,
         {0, 0, 1920, 1080},
         {{0, 0, 960, 540}, {960, 0, 1920, 540}, {0, 540, 960, 1080}, {960, 540, 1920, 1080}},
         false,
         {}},
        // Odd height: the upper row ends at 541, the lower one starts at 540.
        {4,
         {0, 0, 1920, 1081},
         {{0, 0, 960, 541}, {960, 0, 1920, 541}, {0, 540, 960, 1081}, {960, 540, 1920, 1081}},
         false,
         {}},
        // Odd width: xm = right - width / 2.
        {2, {0, 0, 1025, 10}, {{0, 0, 513, 10}, {513, 0, 1025, 10}}, false, {}},
    };
    for (const Case& c : cases) {
        const ChannelLayout layout = LayoutChannels(c.count, c.client);
        EXPECT_EQ(c.areas, layout.areas) << c.count << " channels in " << c.client.right << "x" << c.client.bottom;
        EXPECT_EQ(c.black, layout.hasBlackArea) << c.count;
        if (c.black) {
            EXPECT_EQ(c.blackArea, layout.blackArea);
        }
    }
}

TEST(ChannelLayout, Only608RowFramesLoseTheirPadding) {
    EXPECT_EQ(600u, ShownFrameHeight(608));
    EXPECT_EQ(616u, ShownFrameHeight(616));
    EXPECT_EQ(600u, ShownFrameHeight(600));
    EXPECT_EQ(1080u, ShownFrameHeight(1080));
}

TEST(ChannelLabel, OpacityFollowsGreen) {
    CTPImage label;
    Fill(label, 3, 1, CPixel{255, 255, 255, 0});
    label.PutPixel(1, 0, CPixel{0, 0, 0, 0});
    label.PutPixel(2, 0, CPixel{0, 128, 0, 0});
    SetLabelOpacity(label);
    EXPECT_EQ(192, label.GetPixel2(0, 0).alpha);
    EXPECT_EQ(255, label.GetPixel2(1, 0).alpha);
    EXPECT_EQ(255 - 32, label.GetPixel2(2, 0).alpha);
}

TEST(ChannelLabel, BlendIsCentredTwoRowsDownAndKeepsTheFourthByte) {
    CTPImage frame, label;
    Fill(frame, 10, 6, CPixel{100, 100, 100, 7});
    Fill(label, 4, 2, CPixel{255, 255, 255, 192});
    label.PutPixel(0, 0, CPixel{0, 0, 0, 255});
    BlendLabel(frame, label);
    // Label column x goes to frame column x + (10 - 4) / 2 = x + 3, label row r to frame row r + 2.
    EXPECT_EQ(CPixel({100, 100, 100, 7}).blue, frame.GetPixel2(2, 2).blue);
    EXPECT_EQ(0, frame.GetPixel2(3, 2).blue) << "(0 * 255 + 100 * 0) >> 8";
    const uint8_t white = uint8_t((255 * 192 + 100 * 63) >> 8);
    EXPECT_EQ(white, frame.GetPixel2(4, 2).red);
    EXPECT_EQ(white, frame.GetPixel2(6, 3).green);
    EXPECT_EQ(100, frame.GetPixel2(7, 3).green);
    EXPECT_EQ(100, frame.GetPixel2(4, 1).green);
    EXPECT_EQ(100, frame.GetPixel2(4, 4).green);
    EXPECT_EQ(7, frame.GetPixel2(4, 2).alpha);
}

TEST(ChannelLabel, LabelLargerThanItsFrameIsCutAtTheEdges) {
    CTPImage frame, label;
    Fill(frame, 5, 4, CPixel{0, 0, 0, 0});
    Fill(label, 9, 6, CPixel{255, 255, 255, 255});
    label.PutPixel(2, 0, CPixel{10, 20, 30, 255}); // lands on frame column 0: x0 = (5 - 9) / 2 = -2
    BlendLabel(frame, label);
    EXPECT_EQ(uint8_t((10 * 255) >> 8), frame.GetPixel2(0, 2).blue);
    EXPECT_EQ(uint8_t((255 * 255) >> 8), frame.GetPixel2(4, 3).blue);
    EXPECT_EQ(0, frame.GetPixel2(4, 1).blue) << "rows above the label stay";
}

TEST(ChannelLabel, NothingHappensWithoutPixels) {
    CTPImage frame, label, empty;
    Fill(frame, 4, 4, CPixel{1, 2, 3, 4});
    BlendLabel(frame, empty);
    BlendLabel(empty, frame);
    EXPECT_EQ(1, frame.GetPixel2(2, 2).blue);
    SetLabelOpacity(empty);
}
