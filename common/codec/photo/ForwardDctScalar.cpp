// The reference forward DCT: plain C++, one row or column at a time. The vector versions must match it exactly,
// so each step here is written the way they compute it (16-bit intermediates between the passes, 32-bit products,
// the same rounding).

#include "common/codec/photo/ForwardDct.h"
#include "common/codec/photo/ForwardDctConstants.h"

namespace scv2 {
namespace {

using namespace dct;

constexpr int32_t Descale(int32_t x, int n) {
    return (x + (int32_t(1) << (n - 1))) >> n;
}

// One 8-point pass over in[0], in[stride], ... in[7 * stride]; writes out[k * stride].
template <bool kRowPass> void Pass(const int16_t* in, int16_t* out, int stride) {
    const int32_t d0 = in[0], d1 = in[stride], d2 = in[2 * stride], d3 = in[3 * stride];
    const int32_t d4 = in[4 * stride], d5 = in[5 * stride], d6 = in[6 * stride], d7 = in[7 * stride];

    const int32_t tmp0 = d0 + d7, tmp7 = d0 - d7;
    const int32_t tmp1 = d1 + d6, tmp6 = d1 - d6;
    const int32_t tmp2 = d2 + d5, tmp5 = d2 - d5;
    const int32_t tmp3 = d3 + d4, tmp4 = d3 - d4;

    // Even part.
    const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    const int shift = kRowPass ? kPass1Shift : kPass2Shift;
    if (kRowPass) {
        out[0] = int16_t((tmp10 + tmp11) * (1 << kPass1Bits));
        out[4 * stride] = int16_t((tmp10 - tmp11) * (1 << kPass1Bits));
    } else {
        out[0] = int16_t(Descale(tmp10 + tmp11, kPass2DcShift));
        out[4 * stride] = int16_t(Descale(tmp10 - tmp11, kPass2DcShift));
    }
    const int32_t z1 = (tmp12 + tmp13) * kFix0_541196100;
    out[2 * stride] = int16_t(Descale(z1 + tmp13 * kFix0_765366865, shift));
    out[6 * stride] = int16_t(Descale(z1 - tmp12 * kFix1_847759065, shift));

    // Odd part.
    const int32_t s3 = tmp4 + tmp6, s4 = tmp5 + tmp7;
    const int32_t z5 = (s3 + s4) * kFix1_175875602;
    const int32_t o1 = (tmp4 + tmp7) * -kFix0_899976223;
    const int32_t o2 = (tmp5 + tmp6) * -kFix2_562915447;
    const int32_t o3 = s3 * -kFix1_961570560 + z5;
    const int32_t o4 = s4 * -kFix0_390180644 + z5;
    out[7 * stride] = int16_t(Descale(tmp4 * kFix0_298631336 + o1 + o3, shift));
    out[5 * stride] = int16_t(Descale(tmp5 * kFix2_053119869 + o2 + o4, shift));
    out[3 * stride] = int16_t(Descale(tmp6 * kFix3_072711026 + o2 + o3, shift));
    out[1 * stride] = int16_t(Descale(tmp7 * kFix1_501321110 + o1 + o4, shift));
}

void TransformBlock(const uint8_t* samples, int16_t* coefficients) {
    int16_t rows[64];
    int16_t shifted[64];
    for (int i = 0; i < 64; ++i)
        shifted[i] = int16_t(samples[i] - kLevelShift);
    for (int y = 0; y < 8; ++y)
        Pass<true>(shifted + 8 * y, rows + 8 * y, 1);
    for (int u = 0; u < 8; ++u)
        Pass<false>(rows + u, coefficients + u, 8);
    coefficients[0] = int16_t(coefficients[0] + kDcLevel);
}

} // namespace

void ForwardDctScalar(const uint8_t* samples, int16_t* coefficients, int blocks) {
    for (int b = 0; b < blocks; ++b)
        TransformBlock(samples + 64 * b, coefficients + 64 * b);
}

} // namespace scv2
