#pragma once
// Area-averaging downscaler: every destination pixel is the mean of the source area it covers, with source
// pixels on a boundary split by their covered fraction (fixed point, 1/1024 of a pixel). All four bytes of a pixel
// are averaged alike. Used by the encoder's half-size mode.

#include "common/image/CTPImage.h"

namespace scv2 {

// The destination width is limited by the accumulator rows.
constexpr int kResampleMaxWidth = 2000;

// Shrinks the srcWidth x srcHeight area of `src` into the dstWidth x dstHeight area of `dst` (already created at
// least that large). The source origin is accepted for the caller's convenience and must be 0, 0. Nonzero on
// success; 0 when the destination is wider than 2000 pixels, a size is 0, the destination is larger than the
// source (no enlarging) or a size does not fit its picture.
int ResampleImage(const CTPImage& src, CTPImage& dst, int dstWidth, int dstHeight, int srcX, int srcY, int srcWidth,
                  int srcHeight);

} // namespace scv2
