#include "common/image/CTPImage.h"
#include "station/ChannelLabel.h"
#include "station/ChannelLayout.h"

#include <gtest/gtest.h>

namespace {

void Fill(CTPImage& img, uint32_t w, uint32_t h, CPixel p) {
    // ASSERT needs a function returning void, and its failure leaves only Fill, not the test that
    // called it.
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
    // Three channels leave the lower right quarter free, which is reported as the black area. For
    // width 1025 the middle is 1025 - 512 = 513, so the left area gets the extra column. For
    // height 1081 row 540 lies in both rows of areas.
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

TEST(ChannelLayout, PaddingRowsOfCommonScreenHeightsAreNotShown) {
    struct Case {
        uint32_t frame, shown;
    };
    const Case cases[] = {
        {608, 600},   {912, 900},   {1056, 1050}, {1088, 1080}, {368, 360},   {544, 540},
        {1632, 1620}, {1808, 1800}, {616, 616},   {600, 600},   {1080, 1080}, {768, 768},
        {1024, 1024}, {720, 720},   {1200, 1200}, {1096, 1096}, {16, 16},     {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, ShownFrameHeight(c.frame)) << c.frame << " rows";
}

TEST(ChannelLayout, PicturesKeepTheirAspectUnlessStretched) {
    struct Case {
        uint32_t w, h;
        LayoutRect area;
        bool stretch;
        LayoutRect expected;
    };
    const Case cases[] = {
        {1920, 1080, {0, 0, 1920, 1080}, false, {0, 0, 1920, 1080}},   // same size: 1:1
        {1280, 1024, {0, 0, 1920, 1080}, false, {285, 0, 1635, 1080}}, // 5:4 in 16:9: bars left and right
        {1366, 768, {0, 0, 960, 540}, false, {0, 0, 960, 540}},        // 16:9 quarter, rounded
        {1024, 768, {960, 540, 1920, 1080}, false, {1080, 540, 1800, 1080}},
        {1920, 1080, {0, 0, 1024, 768}, false, {0, 96, 1024, 672}}, // 16:9 in 4:3: bars above and below
        {1280, 1024, {0, 0, 1920, 1080}, true, {0, 0, 1920, 1080}}, // stretched
        {0, 0, {0, 0, 10, 10}, false, {0, 0, 10, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, FitPicture(c.w, c.h, c.area, c.stretch)) << c.w << " x " << c.h;
}

TEST(ChannelLabel, PlacedCentredTwoRowsBelowThePictureTop) {
    EXPECT_EQ((LayoutRect{3, 2, 7, 4}), PlaceLabel(4, 2, {0, 0, 10, 6}));
    // Left is 1120 + (640 - 100) / 2 = 1390 and top is 540 + 2.
    EXPECT_EQ((LayoutRect{1120 + 270, 542, 1120 + 370, 572}), PlaceLabel(100, 30, {1120, 540, 1760, 1080}));
    // Wider than its picture: it reaches past both edges and is cut there when drawn.
    EXPECT_EQ((LayoutRect{-2, 2, 7, 8}), PlaceLabel(9, 6, {0, 0, 5, 4}));
}

TEST(ChannelLabel, OpacityFollowsGreen) {
    CTPImage label;
    Fill(label, 3, 1, CPixel{255, 255, 255, 0});
    label.PutPixel(1, 0, CPixel{0, 0, 0, 0});
    label.PutPixel(2, 0, CPixel{0, 128, 0, 0});
    SetLabelOpacity(label);
    // Alpha is 255 - green / 4 in whole numbers: 255 gives 255 - 63 = 192, so white is the most
    // transparent and black stays opaque.
    EXPECT_EQ(192, label.GetPixel2(0, 0).alpha);
    EXPECT_EQ(255, label.GetPixel2(1, 0).alpha);
    EXPECT_EQ(255 - 32, label.GetPixel2(2, 0).alpha);
}

TEST(ChannelLabel, NothingHappensWithoutPixels) {
    CTPImage empty;
    SetLabelOpacity(empty);
    EXPECT_FALSE(empty.HasPixels());
}
