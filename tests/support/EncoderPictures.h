#pragma once
// Pictures for the encoder tests: flat fills, blocks with a chosen number of colours and edges, text-like and
// desktop-like content. Deterministic: every generator takes its seed.

#include "common/image/CTPImage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <random>

namespace encodertest {

inline CPixel Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return CPixel{b, g, r, 0};
}

inline void Fill(CTPImage& img, int x0, int y0, int w, int h, CPixel p) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            img.PutPixel(x, y, p);
}

inline bool MakePicture(CTPImage& img, int w, int h, CPixel background) {
    if (img.Create(uint32_t(w), uint32_t(h)) != 0)
        return false;
    Fill(img, 0, 0, w, h, background);
    return true;
}

// A 16 x 16 block at (x0, y0) using colours[0..2] with exactly `edges` horizontally adjacent pairs of different
// colours (0..240): the colour advances at the first pairs of each row, cycling through the three colours.
inline void BlockWithEdges(CTPImage& img, int x0, int y0, int edges, const CPixel colours[3]) {
    int colour = 0;
    int left = edges;
    for (int y = 0; y < 16; ++y) {
        const int here = left < 15 ? left : 15;
        left -= here;
        for (int x = 0; x < 16; ++x) {
            if (x > 0 && x <= here)
                colour = (colour + 1) % 3;
            img.PutPixel(x0 + x, y0 + y, colours[colour]);
        }
    }
}

// Noise: every pixel its own colour.
inline void Noise(CTPImage& img, int x0, int y0, int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            img.PutPixel(x, y, CPixel::FromWord(rng() & 0xFFFFFF));
}

// Text in `ink` on whatever is there: lines 14 pixels apart of 8 x 12 glyph cells, each cell one of 64 glyphs of
// five short strokes (as a font repeats its letters), chosen by the seed; about one cell in seven is a space.
inline void Text(CTPImage& img, int x0, int y0, int w, int h, CPixel ink, uint32_t seed) {
    struct Stroke {
        int x, y;
        bool vertical;
    };
    static const auto font = [] {
        std::array<std::array<Stroke, 5>, 64> glyphs{};
        std::mt19937 shapes(1234);
        for (auto& g : glyphs)
            for (Stroke& s : g)
                s = Stroke{1 + int(shapes() % 5), 2 + int(shapes() % 7), (shapes() & 1) != 0};
        return glyphs;
    }();
    std::mt19937 rng(seed);
    for (int cy = y0; cy + 12 <= y0 + h; cy += 14) {
        for (int cx = x0; cx + 8 <= x0 + w; cx += 8) {
            const uint32_t pick = rng();
            if (pick % 7 == 0)
                continue;
            for (const Stroke& s : font[(pick >> 3) % 64])
                for (int k = 0; k < 4; ++k)
                    img.PutPixel(s.vertical ? cx + s.x : cx + s.x + (k < 2 ? k : 1),
                                 s.vertical ? cy + s.y + k : cy + s.y, ink);
        }
    }
}

// A desktop: a teal background, windows with title bars, white client areas of black text, a few icons and a
// vertical gradient panel.
inline void Desktop(CTPImage& img, uint32_t seed) {
    const int w = int(img.Width());
    const int h = int(img.Height());
    Fill(img, 0, 0, w, h, Rgb(0, 120, 128));
    std::mt19937 rng(seed);
    for (int i = 0; i < 3; ++i) {
        const int ww = w / 2 + int(rng() % unsigned(w / 4 + 1));
        const int wh = h / 2 + int(rng() % unsigned(h / 4 + 1));
        const int wx = int(rng() % unsigned(w - ww + 1));
        const int wy = int(rng() % unsigned(h - wh + 1));
        Fill(img, wx, wy, ww, wh, Rgb(192, 192, 192));
        Fill(img, wx + 2, wy + 2, ww - 4, 20, Rgb(0, 0, 128));
        Text(img, wx + 8, wy + 6, ww / 3, 12, Rgb(255, 255, 255), seed + 17 * unsigned(i));
        Fill(img, wx + 4, wy + 26, ww - 8, wh - 30, Rgb(255, 255, 255));
        Text(img, wx + 8, wy + 30, ww - 16, wh - 36, Rgb(0, 0, 0), seed + 31 * unsigned(i));
    }
    for (int i = 0; i < 8; ++i) {
        const int ix = 8, iy = 8 + 48 * i;
        if (iy + 32 > h)
            break;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                img.PutPixel(ix + x, iy + y, Rgb(uint8_t(x * 8), uint8_t(y * 8), uint8_t(128 + i * 16)));
    }
    const int gx = w - w / 8;
    for (int y = 0; y < h; ++y)
        Fill(img, gx, y, w / 8, 1, Rgb(uint8_t(255 * y / h), 64, uint8_t(255 - 255 * y / h)));
}

} // namespace encodertest
