#include "common/capture/StreamPixels.h"

#include <cstring>

namespace {

struct ByteOffsets {
    int red, green, blue, alpha; // alpha -1: opaque
};

ByteOffsets OffsetsOf(StreamPixelFormat format) {
    switch (format) {
    case StreamPixelFormat::kBgrx:
        return {2, 1, 0, -1};
    case StreamPixelFormat::kBgra:
        return {2, 1, 0, 3};
    case StreamPixelFormat::kRgbx:
        return {0, 1, 2, -1};
    case StreamPixelFormat::kRgba:
        return {0, 1, 2, 3};
    case StreamPixelFormat::kXrgb:
        return {1, 2, 3, -1};
    case StreamPixelFormat::kArgb:
        return {1, 2, 3, 0};
    case StreamPixelFormat::kXbgr:
        return {3, 2, 1, -1};
    case StreamPixelFormat::kAbgr:
        return {3, 2, 1, 0};
    }
    return {2, 1, 0, -1};
}

} // namespace

void CopyStreamRow(StreamPixelFormat format, const uint8_t* src, CPixel* dst, int width) {
    if (width <= 0)
        return;
    if (format == StreamPixelFormat::kBgrx || format == StreamPixelFormat::kBgra) {
        // The system's own order: the common case is one copy.
        std::memcpy(dst, src, size_t(width) * 4);
        return;
    }
    const ByteOffsets o = OffsetsOf(format);
    for (int x = 0; x < width; ++x, src += 4)
        dst[x] = CPixel{src[o.blue], src[o.green], src[o.red], 0};
}

CursorImage CursorFromStreamBitmap(StreamPixelFormat format, const uint8_t* data, size_t bytes, int width, int height,
                                   int stride, int hotX, int hotY) {
    CursorImage image;
    // The side limits come before the size product, which keeps it small. The last row needs only
    // width * 4 bytes, so its padding may be absent.
    if (!data || width <= 0 || height <= 0 || width > kMaxStreamCursorSide || height > kMaxStreamCursorSide ||
        stride < width * 4 || size_t(stride) * size_t(height - 1) + size_t(width) * 4 > bytes)
        return image;
    const ByteOffsets o = OffsetsOf(format);
    image.width = width;
    image.height = height;
    image.hotX = hotX;
    image.hotY = hotY;
    image.argb.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = data + size_t(stride) * size_t(y);
        for (int x = 0; x < width; ++x, p += 4) {
            // Alpha 255, red 0x12, green 0x34 and blue 0x56 pack to 0xFF123456; colours already
            // multiplied by alpha pass through unchanged.
            const uint32_t a = o.alpha < 0 ? 255u : p[o.alpha];
            image.argb[size_t(y) * size_t(width) + size_t(x)] =
                a << 24 | uint32_t(p[o.red]) << 16 | uint32_t(p[o.green]) << 8 | p[o.blue];
        }
    }
    return image;
}
