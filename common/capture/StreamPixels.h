#pragma once
// Pictures as a screen-cast stream delivers them, turned into the system's pixels: rows of 32-bit pixels in one of
// the byte orders compositors use, and the cursor bitmap that comes beside them.

#include "common/capture/CaptureSource.h"
#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>

// Byte order of one 32-bit pixel in memory; the x byte is padding, A is alpha.
enum class StreamPixelFormat {
    kBgrx,
    kBgra,
    kRgbx,
    kRgba,
    kXrgb,
    kArgb,
    kXbgr,
    kAbgr,
};

// Copies width pixels of src into dst as blue, green, red (the fourth byte is left undefined for the codec's
// scratch use).
void CopyStreamRow(StreamPixelFormat format, const uint8_t* src, CPixel* dst, int width);

// The largest cursor bitmap taken from a stream, either side; larger ones are ignored as implausible.
constexpr int kMaxStreamCursorSide = 512;

// A cursor bitmap of width x height pixels, rows stride bytes apart, premultiplied alpha (the formats without
// alpha count as opaque), as the cursor image the capture draws. An empty image when the bitmap does not fit in
// bytes bytes, is larger than kMaxStreamCursorSide or its stride is too short.
CursorImage CursorFromStreamBitmap(StreamPixelFormat format, const uint8_t* data, size_t bytes, int width, int height,
                                   int stride, int hotX, int hotY);
