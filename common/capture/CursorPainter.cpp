/*
 * Blends a premultiplied cursor image into one band of rows, clipping first so that the loops
 * visit just the pixels inside both.
 */
#include "common/capture/CursorPainter.h"

#include <algorithm>

namespace {

// Premultiplied "over": result = source + destination * (255 - alpha) / 255, rounded.
uint8_t Over(uint32_t source, uint8_t destination, uint32_t alpha) {
    // Adding 127 rounds to nearest: source 100, destination 200 and alpha 128 give 100 + 25527 /
    // 255 = 200.
    const uint32_t v = source + (uint32_t(destination) * (255 - alpha) + 127) / 255;
    return uint8_t(std::min<uint32_t>(v, 255));
}

} // namespace

void DrawCursor(const CursorImage& cursor, int left, int top, CPixel* rows, int width, int firstRow, int rowCount) {
    if (cursor.empty() || !rows || width <= 0 || rowCount <= 0)
        return;
    // Both bounds are desktop rows. A 32-row cursor at top 120 enters a band starting at 128 with
    // its own row 8.
    const int y0 = std::max(top, firstRow);
    const int y1 = std::min(top + cursor.height, firstRow + rowCount);
    const int x0 = std::max(left, 0);
    const int x1 = std::min(left + cursor.width, width);
    for (int y = y0; y < y1; ++y) {
        const uint32_t* src = cursor.argb.data() + size_t(y - top) * size_t(cursor.width);
        CPixel* dst = rows + size_t(y - firstRow) * size_t(width);
        for (int x = x0; x < x1; ++x) {
            const uint32_t s = src[x - left];
            const uint32_t a = s >> 24;
            // A pixel with zero alpha but some colour is still drawn, adding its colour to the
            // destination.
            if (a == 0 && (s & 0xFFFFFF) == 0)
                continue;
            CPixel& d = dst[x];
            d.blue = Over(s & 0xFF, d.blue, a);
            d.green = Over((s >> 8) & 0xFF, d.green, a);
            d.red = Over((s >> 16) & 0xFF, d.red, a);
        }
    }
}
