/*
 * Computes the scalar inverse DCT and fills the table of versions that InverseDctFor chooses from.
 * InverseDct8x8 runs Idct1D over the columns into a 64-bit work array, then over its rows, and
 * rounds after each pass. The order of passes and both roundings affect the exact samples, so the
 * vector versions depend on them.
 */
#include "common/codec/photo/InverseDct.h"

namespace scv2 {
namespace {

// Each factor is its cosine term times 2^13, rounded: 0.298631336 * 8192 is about 2446.4, giving
// 2446. The 64-bit type keeps the products 64-bit too.
constexpr int kConstBits = 13;
constexpr int64_t kFix_0_298631336 = 2446;
constexpr int64_t kFix_0_390180644 = 3196;
constexpr int64_t kFix_0_541196100 = 4433;
constexpr int64_t kFix_0_765366865 = 6270;
constexpr int64_t kFix_0_899976223 = 7373;
constexpr int64_t kFix_1_175875602 = 9633;
constexpr int64_t kFix_1_501321110 = 12299;
constexpr int64_t kFix_1_847759065 = 15137;
constexpr int64_t kFix_1_961570560 = 16069;
constexpr int64_t kFix_2_053119869 = 16819;
constexpr int64_t kFix_2_562915447 = 20995;
constexpr int64_t kFix_3_072711026 = 25172;

// One 8-point pass over in[0], in[step], ... in[7 * step]; the eight outputs are still scaled by 2^13.
struct Pass {
    int64_t out[8];
};

inline Pass Idct1D(const int64_t in[8]) {
    // Even part.
    int64_t z2 = in[2], z3 = in[6];
    // Sharing z1 makes this rotation cost three multiplications instead of four.
    int64_t z1 = (z2 + z3) * kFix_0_541196100;
    const int64_t tmp2e = z1 - z3 * kFix_1_847759065;
    const int64_t tmp3e = z1 + z2 * kFix_0_765366865;
    z2 = in[0];
    z3 = in[4];
    // Inputs 0 and 4 need no cosine factor, but are scaled by 2^13 to match the products they are
    // added to.
    const int64_t tmp0e = (z2 + z3) * (int64_t(1) << kConstBits);
    const int64_t tmp1e = (z2 - z3) * (int64_t(1) << kConstBits);
    const int64_t tmp10 = tmp0e + tmp3e, tmp13 = tmp0e - tmp3e;
    const int64_t tmp11 = tmp1e + tmp2e, tmp12 = tmp1e - tmp2e;

    // Odd part.
    int64_t tmp0 = in[7], tmp1 = in[5], tmp2 = in[3], tmp3 = in[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    int64_t z4 = tmp1 + tmp3;
    const int64_t z5 = (z3 + z4) * kFix_1_175875602;
    tmp0 *= kFix_0_298631336;
    tmp1 *= kFix_2_053119869;
    tmp2 *= kFix_3_072711026;
    tmp3 *= kFix_1_501321110;
    z1 *= -kFix_0_899976223;
    z2 *= -kFix_2_562915447;
    z3 = z3 * -kFix_1_961570560 + z5;
    z4 = z4 * -kFix_0_390180644 + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    // Outputs k and 7 - k are the sum and difference of the same even and odd terms.
    return Pass{{tmp10 + tmp3, tmp11 + tmp2, tmp12 + tmp1, tmp13 + tmp0, tmp13 - tmp0, tmp12 - tmp1, tmp11 - tmp2,
                 tmp10 - tmp3}};
}

} // namespace

void InverseDct8x8(const int32_t coefficients[64], int32_t samples[64]) {
    int64_t work[64];
    for (int col = 0; col < 8; ++col) {
        int64_t in[8];
        bool acZero = true;
        for (int row = 0; row < 8; ++row) {
            in[row] = coefficients[row * 8 + col];
            acZero = acZero && (row == 0 || in[row] == 0);
        }
        // Holds for a column whose rows 1 to 7 are zero, whatever its row 0 value.
        if (acZero) {
            // (dc << 13 + 4096) >> 13 is dc itself: the common all-zero column needs no arithmetic.
            for (int row = 0; row < 8; ++row)
                work[row * 8 + col] = in[0];
            continue;
        }
        const Pass p = Idct1D(in);
        for (int row = 0; row < 8; ++row)
            work[row * 8 + col] = (p.out[row] + 4096) >> 13;
    }
    for (int row = 0; row < 8; ++row) {
        const Pass p = Idct1D(work + row * 8);
        for (int col = 0; col < 8; ++col) {
            // Drops the 13 constant bits and 3 more for the factor of 8 that the two passes leave.
            // With only F(0,0) = 80, column 0 of work is 80, each output is 80 * 8192 = 655360,
            // and (655360 + 32768) >> 16 gives 10.
            int64_t v = (p.out[col] + 32768) >> 16;
            v = v < -32767 ? -32767 : v > 32767 ? 32767 : v;
            samples[row * 8 + col] = int32_t(v);
        }
    }
}

} // namespace scv2

namespace scv2 {

// No SSE2 entry is given, as the narrowest vector version here is the SSE4.1 one.
const KernelVersions<InverseDctFunction> kInverseDctVersions{.scalar = InverseDct8x8,
                                                             .sse41 = ORVANE_X86_KERNEL(InverseDct8x8Sse41),
                                                             .avx2 = ORVANE_X86_KERNEL(InverseDct8x8Avx2)};

} // namespace scv2
