// The band split and the change map of BandGrabber over an in-memory desktop of any size, including the ones no
// test X server is started for: a desktop under one band high and one taller than the change map reaches.

#include "presenter/BandGrabber.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

class MemoryDesktop final : public CaptureSource {
public:
    MemoryDesktop(int w, int h) : width(w), height(h) {}
    bool DesktopSize(int& w, int& h) override {
        w = width;
        h = height;
        return true;
    }
    bool BuildSurfaces(int w, int h) override {
        built = {w, h};
        band.assign(size_t(w) * 128, CPixel{});
        return true;
    }
    CPixel* GrabRows(int top, int rows) override {
        bands.emplace_back(top, rows);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < built.first; ++x)
                band[size_t(r) * built.first + x] = CPixel{uint8_t(x), uint8_t(top + r), uint8_t(top + r == changedRow), 0};
        return band.data();
    }
    bool PointerPosition(int&, int&) override { return false; }
    CursorImage QueryCursor() override { return {}; }
    int ProcessorCount() override { return 1; }

    int width, height;
    int changedRow = -1;
    std::pair<int, int> built;
    std::vector<CPixel> band;
    std::vector<std::pair<int, int>> bands;
};

class StillClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override { return 100; }
    uint32_t SystemMs() override { return 100; }
    void SleepMs(int) override {}
};

TEST(BandGrabberTest, SplitsTheDesktopIntoBandsOf128RowsAndARemainder) {
    struct {
        int height;
        int bands;
        int lastRows;
        uint32_t frameHeight;
        int lastMarked; // highest change-map entry marked by the first grab
    } cases[] = {
        {1080, 9, 56, 1088, 71},
        {768, 6, 128, 768, 47},
        {100, 1, 100, 112, 7},
        {128, 1, 128, 128, 7},
        {5000, 32, 128, 4096, 255}, // rows past the change map's 256 block rows are left out
    };
    for (const auto& c : cases) {
        MemoryDesktop desktop(64, c.height);
        StillClock clock;
        BandGrabber grabber(desktop, clock);
        bool sizeChanged = false;
        ASSERT_EQ(grabber.Grab(&sizeChanged), BandGrabber::Result::kGrabbed) << c.height;
        EXPECT_TRUE(sizeChanged);
        ASSERT_EQ(int(desktop.bands.size()), c.bands) << c.height;
        for (int j = 0; j < c.bands; ++j)
            EXPECT_EQ(desktop.bands[size_t(j)].first, 128 * j);
        EXPECT_EQ(desktop.bands.back().second, c.lastRows) << c.height;
        EXPECT_EQ(grabber.CurrentFrame().Height(), c.frameHeight) << c.height;
        int last = -1;
        for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
            if (grabber.ChangeMap()[i])
                last = i;
        EXPECT_EQ(last, c.lastMarked) << c.height;
        // Padding rows below the desktop stay zero.
        for (uint32_t y = uint32_t(std::min(c.height, 4096)); y < c.frameHeight; ++y)
            EXPECT_EQ(grabber.CurrentFrame().GetPixel(5, int(y)), 0u);
    }
}

TEST(BandGrabberTest, AChangedRowMarksTheEightBlockRowsOfItsBand) {
    struct {
        int row;
        int firstEntry;
    } cases[] = {{300, 16}, {0, 0}, {127, 0}, {128, 8}, {1079, 64}};
    for (const auto& c : cases) {
        MemoryDesktop desktop(64, 1080);
        StillClock clock;
        BandGrabber grabber(desktop, clock);
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        desktop.changedRow = c.row;
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        std::vector<int> marked;
        for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
            if (grabber.ChangeMap()[i])
                marked.push_back(i);
        std::vector<int> expected;
        for (int i = c.firstEntry; i < c.firstEntry + 8; ++i)
            expected.push_back(i);
        EXPECT_EQ(marked, expected) << "row " << c.row;
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(3, c.row).red, 1) << "row " << c.row;
    }
}

} // namespace
