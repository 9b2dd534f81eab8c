#pragma once
// Forward 8 x 8 DCT-II of the photo blocks (JPEG's definition, T.81 A.3.3, without level shift), in 16-bit fixed
// point: F(u, v) = 1/4 C(u) C(v) sum f(x, y) cos((2x + 1) u pi / 16) cos((2y + 1) v pi / 16), rounded to an
// integer, so a flat block of value a gives F(0, 0) = 8a.
//
// The method is the accurate integer one of the Loeffler-Ligtenberg-Moschytz factorisation with 13-bit constants
// (rows first, two guard bits between the passes). The scalar version is the reference; the SSE2 and AVX2
// versions compute exactly the same numbers, only several rows (and, for AVX2, two blocks) at a time.
// Every coefficient is within 1 of the exact (real-valued) transform; F(0, 0) is the exactly rounded sum / 8.

#include "common/codec/CpuFeatures.h"

#include <cstdint>

namespace scv2 {

// samples: `blocks` consecutive 8 x 8 blocks of 64 bytes, row by row. coefficients: 64 per block, natural
// (row-by-row) order, coefficient (v, u) at index 8v + u.
using ForwardDctFunction = void (*)(const uint8_t* samples, int16_t* coefficients, int blocks);

void ForwardDctScalar(const uint8_t* samples, int16_t* coefficients, int blocks);
void ForwardDctSse2(const uint8_t* samples, int16_t* coefficients, int blocks);
void ForwardDctAvx2(const uint8_t* samples, int16_t* coefficients, int blocks);

// The fastest version at most `level` (AVX2, SSE2, scalar); the one for the active level, chosen once.
extern const KernelVersions<ForwardDctFunction> kForwardDctVersions;
inline ForwardDctFunction ForwardDctFor(SimdLevel level) {
    return ChooseKernel(level, kForwardDctVersions);
}
inline ForwardDctFunction ForwardDct() {
    return ActiveKernel<ForwardDctFor>();
}

} // namespace scv2
