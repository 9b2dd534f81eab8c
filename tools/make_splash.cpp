// Writes the station's splash picture ("start.orv", a 24-bit bitmap file) with the project's own bitmap writer.
// The build runs it into the program folder:  make-splash <output path>
//
// The picture is drawn from code so that the build needs no image files or fonts: a dark blue field with a light
// beam, the product name in block letters from a small 5 x 7 font, and a subtitle.
#include "common/Version.h"
#include "common/image/CTPImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// DrawText clips against these two constants and not against the image it is given, so the image
// must be created with exactly this size.
constexpr int kWidth = 480;
constexpr int kHeight = 270;

// Rows of 5 bits, most significant bit leftmost.
struct Glyph {
    char c;
    // Top row first. 0x10 is the left column and 0x01 the right one, so the 0x1F that ends 'L' is
    // a full bar of five cells.
    unsigned char rows[7];
};
// Holds capitals, digits, dot, hyphen and space only. A text with any other character needs a new
// entry here, or that character stays blank.
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Returns a pointer into the constant table, or null for a character without a glyph. Case is not
// folded, so 'a' is not found although 'A' is.
const Glyph* Find(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c)
            return &g;
    return nullptr;
}

// Clamps before narrowing to a byte; otherwise a sum of 256 would wrap round to 0 and leave a dark
// pixel in a bright area.
CPixel Rgb(int r, int g, int b) {
    CPixel p;
    p.blue = uint8_t(std::clamp(b, 0, 255));
    p.green = uint8_t(std::clamp(g, 0, 255));
    p.red = uint8_t(std::clamp(r, 0, 255));
    p.alpha = 0;
    return p;
}

// Width in pixels of a text drawn with the given cell size (each glyph 5 cells plus one cell of spacing).
int TextWidth(const std::string& text, int cell) {
    // The spacing after the last glyph is taken off again so that centring is exact: "ORVANE" with
    // cell 10 is 6 * 6 * 10 - 10 = 350 pixels wide.
    return int(text.size()) * 6 * cell - cell;
}

// x0 and y0 are the top left corner of the first glyph. Each set font bit becomes a square of cell
// x cell pixels, with its shadow put down first. Only the right and bottom edges are clipped, so
// x0 and y0 must not be negative.
void DrawText(CTPImage& img, const std::string& text, int x0, int y0, int cell, CPixel colour, CPixel shadow) {
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* g = Find(text[i]);
        // A character without a glyph still takes up its place, because the position below comes
        // from the index i.
        if (!g)
            continue;
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                // The mask moves from 0x10 for column 0 down to 0x01 for column 4.
                if (!(g->rows[row] & (0x10 >> col)))
                    continue;
                const int gx = x0 + int(i) * 6 * cell + col * cell;
                const int gy = y0 + row * cell;
                // The shadow lies a third of a cell to the right and down, but at least one pixel:
                // 3 for cell 10, 1 for cells 3 and 2. It reaches only squares to the right or
                // below, which are drawn later, so going row by row from the left keeps shadows
                // from covering letters already drawn.
                for (int dy = 0; dy < cell; ++dy) {
                    for (int dx = 0; dx < cell; ++dx) {
                        const int sx = gx + dx + std::max(1, cell / 3), sy = gy + dy + std::max(1, cell / 3);
                        if (sx < kWidth && sy < kHeight)
                            img.PutPixel(sx, sy, shadow);
                    }
                }
                for (int dy = 0; dy < cell; ++dy)
                    for (int dx = 0; dx < cell; ++dx)
                        if (gx + dx < kWidth && gy + dy < kHeight)
                            img.PutPixel(gx + dx, gy + dy, colour);
            }
        }
    }
}

// Sets every pixel of the picture, so it has to run before any text is drawn.
void DrawBackground(CTPImage& img) {
    // A beam from a projector at the lower left, widening towards the upper right, over a vertical gradient.
    const double lensX = 40, lensY = kHeight - 40;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Runs from 0 at the top to just under 1 at the bottom, taking the colour from (10,
            // 24, 70) towards (30, 64, 130).
            const double t = double(y) / kHeight;
            int r = int(10 + 20 * t), g = int(24 + 40 * t), b = int(70 + 60 * t);
            // Rows count downwards, so dy is turned round to make angles above the lens positive.
            const double dx = x - lensX, dy = lensY - y;
            // Light falls only to the right of the lens.
            if (dx > 0) {
                const double angle = std::atan2(dy, dx);
                // Full strength at 0.42 radians, about 24 degrees above the horizontal, falling
                // evenly to nothing at 0.12 and 0.72.
                const double beam = std::max(0.0, 1.0 - std::fabs(angle - 0.42) / 0.30);
                // Would reach zero 620 pixels from the lens; the top right corner is about 496
                // away and still gets a fifth of the light.
                const double fade = std::max(0.0, 1.0 - std::hypot(dx, dy) / 620.0);
                const int light = int(70 * beam * fade);
                r += light;
                g += light;
                // Blue gets half the light, which makes the beam warmer than the field behind it.
                b += light / 2;
            }
            img.PutPixel(x, y, Rgb(r, g, b));
        }
    }
    // The projector body.
    for (int y = int(lensY) - 10; y < int(lensY) + 14; ++y)
        for (int x = 10; x < 46; ++x)
            img.PutPixel(x, y, Rgb(200, 205, 215));
    // Drawn after the body because it covers the body's last six columns, 40 to 45, and stands out
    // four pixels beyond them.
    for (int y = int(lensY) - 6; y < int(lensY) + 6; ++y)
        for (int x = 40; x < 50; ++x)
            img.PutPixel(x, y, Rgb(250, 240, 170));
}

} // namespace

// Returns 2 for wrong usage and 1 when the picture cannot be created or written, so that a calling
// build step can stop.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-splash <output.orv>\n");
        return 2;
    }
    CTPImage img;
    if (img.Create(kWidth, kHeight) != 0)
        return 1;
    DrawBackground(img);

    const std::string title = "ORVANE";
    const int titleCell = 10;
    // Centred, the title starts at (480 - 350) / 2 = 65 and covers rows 60 to 129, clear of the
    // subtitle at 150.
    DrawText(img, title, (kWidth - TextWidth(title, titleCell)) / 2, 60, titleCell, Rgb(255, 255, 255), Rgb(5, 10, 40));
    const std::string subtitle = "LAN SCREEN PROJECTION";
    DrawText(img, subtitle, (kWidth - TextWidth(subtitle, 3)) / 2, 150, 3, Rgb(200, 220, 255), Rgb(5, 10, 40));
    // The version string is drawn with the same font, so lower-case letters in it would come out
    // as gaps.
    const std::string version = std::string("STATION ") + ORVANE_VERSION_STRING;
    DrawText(img, version, (kWidth - TextWidth(version, 2)) / 2, 200, 2, Rgb(170, 190, 230), Rgb(5, 10, 40));

    const uint32_t result = img.SaveToFile(argv[1]);
    if (result != CTPImage::kFileOk) {
        std::fprintf(stderr, "make-splash: cannot write %s (%u)\n", argv[1], unsigned(result));
        return 1;
    }
    return 0;
}
