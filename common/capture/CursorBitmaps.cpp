/*
 * Converts colour or mask bitmaps into premultiplied ARGB cursor images pixel by pixel; a missing
 * required bitmap or a size that is not positive gives an image whose empty() is true.
 */
#include "common/capture/CursorBitmaps.h"

CursorImage CursorFromBitmaps(int width, int height, const uint32_t* bgra, const uint8_t* andMask) {
    CursorImage image;
    if (width <= 0 || height <= 0 || !bgra)
        return image;
    const size_t count = size_t(width) * size_t(height);
    // One pixel with nonzero alpha is enough for the bitmap's own alpha to count everywhere and
    // the mask to be ignored.
    bool hasAlpha = false;
    for (size_t i = 0; i < count && !hasAlpha; ++i)
        hasAlpha = (bgra[i] >> 24) != 0;
    image.width = width;
    image.height = height;
    image.argb.resize(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t alpha = bgra[i] >> 24;
        // With neither alpha nor a mask, every pixel becomes opaque.
        if (!hasAlpha)
            alpha = andMask && andMask[i] ? 0 : 255;
        // Premultiplied, as the cursor painter blends.
        const uint32_t r = ((bgra[i] >> 16) & 0xFF) * alpha / 255;
        const uint32_t g = ((bgra[i] >> 8) & 0xFF) * alpha / 255;
        const uint32_t b = (bgra[i] & 0xFF) * alpha / 255;
        // Alpha 128 and red 200 store 200 * 128 / 255 = 100; dividing by 255 keeps each colour at
        // or below its alpha.
        image.argb[i] = alpha << 24 | r << 16 | g << 8 | b;
    }
    return image;
}

CursorImage CursorFromMasks(int width, int height, const uint8_t* andMask, const uint8_t* xorMask) {
    CursorImage image;
    if (width <= 0 || height <= 0 || !andMask || !xorMask)
        return image;
    const size_t count = size_t(width) * size_t(height);
    image.width = width;
    image.height = height;
    image.argb.resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (!andMask[i])
            image.argb[i] = xorMask[i] ? 0xFFFFFFFFu : 0xFF000000u; // white or black
        else
            // Transparent; where the screen is inverted, a picture cannot invert: black shows the shape.
            image.argb[i] = xorMask[i] ? 0xFF000000u : 0u;
    }
    return image;
}
