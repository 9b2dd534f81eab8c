// The band split and the change map of BandGrabber over an in-memory desktop of any size, including the ones no
// test X server is started for: a desktop under one band high and one taller than the change map reaches.

#include "common/capture/BandGrabber.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    void BeginFrame(int) override { bands.clear(); }
    const DamageRows* FrameDamage() override { return reportDamage ? &damage : nullptr; }
    bool PointerPosition(int& x, int& y) override {
        x = pointerX;
        y = pointerY;
        return pointerY >= 0;
    }
    CursorImage QueryCursor() override { return cursor; }
    CPixel* GrabRows(int top, int rows) override {
        bands.emplace_back(top, rows);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < built.first; ++x)
                band[size_t(r) * built.first + x] =
                    CPixel{uint8_t(x), uint8_t(top + r), uint8_t(top + r == changedRow), 0};
        return band.data();
    }
    int ProcessorCount() override { return 1; }

    int width, height;
    int changedRow = -1;
    std::pair<int, int> built;
    std::vector<CPixel> band;
    std::vector<std::pair<int, int>> bands; // the bands read by the last grab
    bool reportDamage = false;
    DamageRows damage;
    int pointerX = 0;
    int pointerY = -1; // below 0: no pointer
    CursorImage cursor;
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
        {1080, 9, 56, 1088, 71}, {768, 6, 128, 768, 47},     {100, 1, 100, 112, 7},
        {128, 1, 128, 128, 7},   {5000, 32, 128, 4096, 255}, // rows past the change map's 256 block rows are left out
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

TEST(BandGrabberTest, DamageRegionsChooseTheBandsThatAreRead) {
    // A 64 x 1080 desktop: nine bands, the last of 56 rows. The cursor (32 rows assumed) is drawn into every band
    // its rows reach, so those bands are read whatever the damage says, now and in the grab after it moves away.
    CursorImage arrow;
    arrow.width = arrow.height = 4;
    arrow.argb.assign(16, 0xff000000u);
    struct Rect {
        int x, y, w, h;
    };
    struct {
        const char* name;
        std::vector<Rect> rects;
        int pointerY;               // -1: no pointer
        std::vector<int> bandsRead; // band indices read by the second grab
    } cases[] = {
        {"no damage, no pointer: nothing is read", {}, -1, {}},
        {"one rectangle inside band 2", {{0, 300, 10, 5}}, -1, {2}},
        {"a rectangle across bands 0 and 1", {{5, 120, 10, 20}}, -1, {0, 1}},
        {"rectangles in the first and the last band", {{0, 0, 64, 1}, {0, 1079, 1, 1}}, -1, {0, 8}},
        {"a rectangle wholly outside the picture", {{100, 10, 5, 5}, {0, 2000, 5, 5}}, -1, {}},
        {"a negative rectangle clipped to band 0", {{-10, -10, 20, 20}}, -1, {0}},
        {"no damage but the pointer in band 4", {}, 520, {4}},
        {"the pointer straddling bands 6 and 7", {}, 890, {6, 7}},
    };
    for (const auto& c : cases) {
        MemoryDesktop desktop(64, 1080);
        StillClock clock;
        BandGrabber grabber(desktop, clock);
        desktop.cursor = arrow;
        desktop.pointerY = c.pointerY;
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed) << c.name;
        EXPECT_EQ(grabber.LastBandsRead(), 9) << c.name; // the first grab reads everything
        desktop.reportDamage = true;
        desktop.damage.Reset(1080);
        for (const Rect& r : c.rects)
            desktop.damage.MarkRect(r.x, r.y, r.w, r.h, 64);
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed) << c.name;
        std::vector<int> read;
        for (const auto& band : desktop.bands)
            read.push_back(band.first / 128);
        EXPECT_EQ(read, c.bandsRead) << c.name;
        // Nothing changed in the pixels, so nothing is marked, read or not.
        for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
            EXPECT_EQ(grabber.ChangeMap()[i], 0) << c.name << " entry " << i;
    }
}

TEST(BandGrabberTest, DamagedRowsReachTheChangeMapAndTheCursorsOldBandIsRepaired) {
    MemoryDesktop desktop(64, 1080);
    StillClock clock;
    BandGrabber grabber(desktop, clock);
    desktop.cursor.width = desktop.cursor.height = 4;
    desktop.cursor.argb.assign(16, 0xffffffffu); // white
    desktop.pointerY = 10;
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(0, 10).red, 255);

    // The pointer moves to band 5 and row 700 changes, which the damage says: bands 0 (where the cursor was), 5
    // (where it is now) are read, and the changed row's band 5 is marked; band 0 too, as the cursor left it.
    desktop.reportDamage = true;
    desktop.damage.Reset(1080);
    desktop.damage.MarkRect(0, 700, 64, 1, 64);
    desktop.changedRow = 700;
    desktop.pointerY = 650;
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    std::vector<int> read;
    for (const auto& band : desktop.bands)
        read.push_back(band.first / 128);
    EXPECT_EQ(read, (std::vector<int>{0, 5}));
    std::vector<int> marked;
    for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
        if (grabber.ChangeMap()[i])
            marked.push_back(i / 8);
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    EXPECT_EQ(marked, (std::vector<int>{0, 5}));
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(0, 10).red, 0) << "the old cursor stays on the picture";
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(3, 700).red, 1);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(0, 650).red, 255);

    // Damage of another height than the picture's is not trusted: every band is read and compared.
    desktop.damage.Reset(720);
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(desktop.bands.size(), 9u);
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
