#pragma once
// The last step of a photo block on the decoder side: the inverse-transformed samples of its six 8 x 8 blocks
// to 16 x 16 pixels. For each pixel (x, y), Y is luminance block (x / 8) + 2 (y / 8) at (x mod 8, y mod 8),
// and Cb, Cr the chrominance samples at (x / 2, y / 2); with arithmetic shifts and each result clamped to
// 0..255:
//   blue  = (1024 Y + 1814 Cb - 232192) >> 10
//   green = (1024 Y - 352 Cb - 714 Cr + 136448) >> 10
//   red   = (1024 Y + 1436 Cr - 183808) >> 10
// and the fourth byte 255. Samples are within +-32767 (the inverse DCT bounds them), so no sum overflows.
//
// The scalar version is the reference; the AVX2 and SSE4.1 ones write exactly the same pixels.

#include "common/codec/CpuFeatures.h"
#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>

namespace scv2 {

struct PhotoSamples8x8 {
    int32_t luma[4][64]; // top-left, top-right, bottom-left, bottom-right; row by row
    int32_t cb[64];
    int32_t cr[64];
};

// Writes the block at `dst`, rows `stride` pixels apart.
using PhotoPixelsFunction = void (*)(const PhotoSamples8x8& samples, CPixel* dst, size_t stride);

void PhotoPixelsScalar(const PhotoSamples8x8& samples, CPixel* dst, size_t stride);
void PhotoPixelsSse41(const PhotoSamples8x8& samples, CPixel* dst, size_t stride);
void PhotoPixelsAvx2(const PhotoSamples8x8& samples, CPixel* dst, size_t stride);

// The fastest version at most `level` (AVX2, SSE4.1, scalar); the one for the active level, chosen once.
extern const KernelVersions<PhotoPixelsFunction> kPhotoPixelsVersions;
inline PhotoPixelsFunction PhotoPixelsFor(SimdLevel level) {
    return ChooseKernel(level, kPhotoPixelsVersions);
}
inline PhotoPixelsFunction PhotoPixels() {
    return ActiveKernel<PhotoPixelsFor>();
}

} // namespace scv2
