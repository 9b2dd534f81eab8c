#pragma once
// Integer inverse DCT of one 8 x 8 block: the slow integer method of the IJG JPEG library (13-bit constants),
// a column pass descaled by (x + 4096) >> 13 and a row pass descaled by (x + 32768) >> 16. No level shift and
// no clamping to 0..255: a flat block with F(0,0) = 8a gives samples a.
//
// The scalar version is the reference. Its arithmetic is 64-bit like libjpeg's JLONG on LP64, so no
// coefficient a frame can carry overflows; samples are only bounded to +-32767 so that the colour conversion
// after it stays within int. The AVX2 and SSE4.1 versions give exactly the same samples for every input: they
// run the same integer sums in 32-bit lanes, which cannot overflow while a pass's inputs stay within
// kInverseDctVectorLimit, and hand any block beyond that to the scalar version.

#include "common/codec/CpuFeatures.h"

#include <cstdint>

namespace scv2 {

// `coefficients` in natural order (row * 8 + column), dequantised; `samples` row by row.
using InverseDctFunction = void (*)(const int32_t coefficients[64], int32_t samples[64]);

void InverseDct8x8(const int32_t coefficients[64], int32_t samples[64]);
void InverseDct8x8Sse41(const int32_t coefficients[64], int32_t samples[64]);
void InverseDct8x8Avx2(const int32_t coefficients[64], int32_t samples[64]);

// Every intermediate sum of one pass is at most 61214 times its largest input; at 2^14 that leaves more than
// a factor of two below 2^31 for the rounding constants and the order of additions.
constexpr int32_t kInverseDctVectorLimit = 1 << 14;

// The fastest version at most `level` (AVX2, SSE4.1 for its 32-bit multiply, scalar); the one for the active
// level, chosen once.
extern const KernelVersions<InverseDctFunction> kInverseDctVersions;
inline InverseDctFunction InverseDctFor(SimdLevel level) {
    return ChooseKernel(level, kInverseDctVersions);
}
inline InverseDctFunction InverseDct() {
    return ActiveKernel<InverseDctFor>();
}

} // namespace scv2
