#pragma once
// The six 8 x 8 sample blocks of one 16 x 16 photo block: luminance top-left, top-right, bottom-left,
// bottom-right, then blue difference and red difference averaged over 2 x 2 pixels.
//   Y = (601 G + 306 R + 117 B) >> 10
//   Cb = ((B - Y) * 579 >> 10) + 128, Cr = ((R - Y) * 730 >> 10) + 128   (arithmetic shifts, kept as bytes)
//   chrominance sample = (a + b + c + d) >> 2 over its 2 x 2 pixels

#include "common/codec/CpuFeatures.h"
#include "common/image/CPixel.h"

#include <cstdint>

namespace scv2 {

constexpr int kPhotoSampleBlocks = 6;
constexpr int kPhotoLumaBlocks = 4;

// topLeft: the block's top-left pixel in a picture `pictureWidth` pixels wide. samples: 6 x 64 bytes, or 4 x 64
// when chrominance is not wanted (the last two blocks are then not written). The scalar version is the
// reference; SSE2 and AVX2 give the same bytes.
using PhotoBlockSamplesFunction = void (*)(const CPixel* topLeft, int pictureWidth, bool withChrominance,
                                           uint8_t* samples);

void PhotoBlockSamplesScalar(const CPixel* topLeft, int pictureWidth, bool withChrominance, uint8_t* samples);
void PhotoBlockSamplesSse2(const CPixel* topLeft, int pictureWidth, bool withChrominance, uint8_t* samples);
void PhotoBlockSamplesAvx2(const CPixel* topLeft, int pictureWidth, bool withChrominance, uint8_t* samples);

// The fastest version at most `level` (AVX2, SSE2, scalar); the one for the active level, chosen once.
extern const KernelVersions<PhotoBlockSamplesFunction> kSamplesVersions;
inline PhotoBlockSamplesFunction PhotoBlockSamplesFor(SimdLevel level) {
    return ChooseKernel(level, kSamplesVersions);
}
inline PhotoBlockSamplesFunction PhotoBlockSamples() {
    return ActiveKernel<PhotoBlockSamplesFor>();
}

} // namespace scv2
