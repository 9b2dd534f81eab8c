#pragma once
// The pixel symbols of coding types 5 and 6: RGB 5-6-5, (R >> 3) << 11 | (G >> 2) << 5 | B >> 3.
// A row of 16 pixels at a time, in a scalar version (the reference) and an SSE2 version giving the same symbols.

#include "common/codec/CpuFeatures.h"
#include "common/image/CPixel.h"

#include <cstdint>

namespace scv2 {

inline uint32_t Rgb565(uint32_t word) {
    const uint32_t b = word & 0xFF, g = (word >> 8) & 0xFF, r = (word >> 16) & 0xFF;
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
}

using Rgb565RowFunction = void (*)(const CPixel* pixels, uint16_t out[16]);

void Rgb565RowScalar(const CPixel* pixels, uint16_t out[16]);
void Rgb565RowSse2(const CPixel* pixels, uint16_t out[16]);

// The fastest version at most `level` (SSE2, scalar); the one for the active level, chosen once.
extern const KernelVersions<Rgb565RowFunction> kRgb565RowVersions;
inline Rgb565RowFunction Rgb565RowFor(SimdLevel level) {
    return ChooseKernel(level, kRgb565RowVersions);
}
inline Rgb565RowFunction Rgb565Row() {
    return ActiveKernel<Rgb565RowFor>();
}

} // namespace scv2
