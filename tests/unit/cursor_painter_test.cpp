// Drawing the cursor image into grabbed rows: premultiplied alpha over the screen, clipping at every edge of the
// band and of the desktop, the fourth byte left alone.

#include "common/capture/CursorPainter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The colour is stored as given, so callers pass it already premultiplied: half-covering red is
// 0x80800000, not 0x80FF0000.
CursorImage Solid(int w, int h, uint32_t argb, int hotX = 0, int hotY = 0) {
    CursorImage c;
    c.width = w;
    c.height = h;
    c.hotX = hotX;
    c.hotY = hotY;
    c.argb.assign(size_t(w) * h, argb);
    return c;
}

// A strip of desktop rows filled with one known background, so that a changed pixel shows. Rows
// are addressed by desktop position: with firstRow 9, desktop row 10 is the second row stored.
struct Band {
    int width, firstRow, rows;
    std::vector<CPixel> pixels;
    Band(int w, int first, int n) : width(w), firstRow(first), rows(n), pixels(size_t(w) * n, CPixel{10, 20, 30, 7}) {}
    const CPixel& at(int x, int desktopY) const { return pixels[size_t(desktopY - firstRow) * width + x]; }
    // Only blue is compared with the background's 10, so a cursor counted this way must leave
    // another blue value behind; opaque red would count too, as its blue is 0.
    int Painted() const {
        int n = 0;
        for (const CPixel& p : pixels)
            n += p.blue != 10;
        return n;
    }
};

TEST(CursorPainterTest, BlendsPremultipliedAlphaOverTheScreen) {
    // Expected pixels list blue, green, red and the fourth byte. Results round to nearest: in the
    // third case blue is 10 * 127 / 255 = 4.98, giving 5.
    struct {
        uint32_t argb;
        CPixel expected;
    } cases[] = {
        {0xFFFF0000, {0, 0, 255, 7}},  // opaque red
        {0x00000000, {10, 20, 30, 7}}, // fully transparent
        {0x80400000, {5, 10, 79, 7}},  // half-covering dark red: 64 + 30 * 127 / 255
        {0x40000000, {7, 15, 22, 7}},  // a quarter-black shadow: 10 * 191 / 255 = 7.49
    };
    for (const auto& c : cases) {
        Band band(4, 0, 1);
        DrawCursor(Solid(1, 1, c.argb), 1, 0, band.pixels.data(), 4, 0, 1);
        const CPixel& p = band.at(1, 0);
        EXPECT_EQ(p.blue, c.expected.blue) << std::hex << c.argb;
        EXPECT_EQ(p.green, c.expected.green) << std::hex << c.argb;
        EXPECT_EQ(p.red, c.expected.red) << std::hex << c.argb;
        EXPECT_EQ(p.alpha, 7);
        // The pixel beside the cursor keeps the background's red.
        EXPECT_EQ(band.at(0, 0).red, 30);
    }
}

TEST(CursorPainterTest, ClipsToTheBandAndTheDesktop) {
    // The counts are the 3 x 3 cursor's overlap with rows 9 to 12 and columns 0 to 7. With top 8
    // it covers rows 8 to 10, of which 9 and 10 are in the band: 2 * 3 = 6.
    struct {
        const char* name;
        int left, top; // cursor position in desktop coordinates
        int firstRow;  // band rows [firstRow, firstRow + 4) of an 8-pixel-wide desktop
        int painted;
    } cases[] = {
        {"inside", 2, 10, 9, 9},
        {"above the band", 2, 5, 9, 0},
        {"across the top of the band", 2, 8, 9, 6},
        {"across the bottom of the band", 2, 12, 9, 3},
        {"off the left edge", -2, 10, 9, 3},
        {"off the right edge", 7, 10, 9, 3},
        {"left of the desktop", -3, 10, 9, 0},
        {"right of the desktop", 8, 10, 9, 0},
        {"below the band", 2, 13, 9, 0},
    };
    for (const auto& c : cases) {
        Band band(8, c.firstRow, 4);
        DrawCursor(Solid(3, 3, 0xFF0000FF), c.left, c.top, band.pixels.data(), 8, c.firstRow, 4);
        EXPECT_EQ(band.Painted(), c.painted) << c.name;
    }
}

TEST(CursorPainterTest, AnEmptyOrShortImageDrawsNothing) {
    Band band(8, 0, 4);
    CursorImage shortImage = Solid(4, 4, 0xFFFFFFFF);
    // The image still claims 4 x 4 pixels but holds 3, so trusting its width and height would read
    // past the end of the vector.
    shortImage.argb.resize(3);
    DrawCursor(shortImage, 0, 0, band.pixels.data(), 8, 0, 4);
    DrawCursor(CursorImage{}, 0, 0, band.pixels.data(), 8, 0, 4);
    EXPECT_EQ(band.Painted(), 0);
}

} // namespace
