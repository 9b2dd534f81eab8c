#pragma once
// The forward DCT written once for vector registers of 8 x 16-bit lanes per block. `Ops` supplies the
// instructions (SSE2: one block per register; AVX2: two blocks, one in each 128-bit half, since every operation
// used here stays within its half). Included only by the transform files, each built for its instruction set.
//
// Step for step the same arithmetic as ForwardDctScalar.cpp; the products of the odd and even parts are regrouped
// into pairs for the multiply-add instruction (a * c1 + b * c2), which in integers gives the same sums.

#include "common/codec/photo/ForwardDctConstants.h"

namespace scv2::dct {

template <class Ops> struct VectorDct {
    using V = typename Ops::V;

    static void Transpose(V* r) {
        const V a0 = Ops::Unpacklo16(r[0], r[1]), a1 = Ops::Unpackhi16(r[0], r[1]);
        const V a2 = Ops::Unpacklo16(r[2], r[3]), a3 = Ops::Unpackhi16(r[2], r[3]);
        const V a4 = Ops::Unpacklo16(r[4], r[5]), a5 = Ops::Unpackhi16(r[4], r[5]);
        const V a6 = Ops::Unpacklo16(r[6], r[7]), a7 = Ops::Unpackhi16(r[6], r[7]);
        const V b0 = Ops::Unpacklo32(a0, a2), b1 = Ops::Unpackhi32(a0, a2);
        const V b2 = Ops::Unpacklo32(a1, a3), b3 = Ops::Unpackhi32(a1, a3);
        const V b4 = Ops::Unpacklo32(a4, a6), b5 = Ops::Unpackhi32(a4, a6);
        const V b6 = Ops::Unpacklo32(a5, a7), b7 = Ops::Unpackhi32(a5, a7);
        r[0] = Ops::Unpacklo64(b0, b4);
        r[1] = Ops::Unpackhi64(b0, b4);
        r[2] = Ops::Unpacklo64(b1, b5);
        r[3] = Ops::Unpackhi64(b1, b5);
        r[4] = Ops::Unpacklo64(b2, b6);
        r[5] = Ops::Unpackhi64(b2, b6);
        r[6] = Ops::Unpacklo64(b3, b7);
        r[7] = Ops::Unpackhi64(b3, b7);
    }

    // a * c1 + b * c2 per lane, descaled by `shift` and narrowed back to 16 bits.
    static V Rotate(V a, V b, int16_t c1, int16_t c2, V rounding, int shift, V add_lo, V add_hi) {
        const V k = Ops::Pair(c1, c2);
        const V lo = Ops::Add32(Ops::Madd(Ops::Unpacklo16(a, b), k), add_lo);
        const V hi = Ops::Add32(Ops::Madd(Ops::Unpackhi16(a, b), k), add_hi);
        return Ops::Packs32(Ops::Srai32(Ops::Add32(lo, rounding), shift), Ops::Srai32(Ops::Add32(hi, rounding), shift));
    }

    // Products of a pair, kept at 32 bits (low and high four lanes) for adding into other sums.
    static void Products(V a, V b, int16_t c1, int16_t c2, V& lo, V& hi) {
        const V k = Ops::Pair(c1, c2);
        lo = Ops::Madd(Ops::Unpacklo16(a, b), k);
        hi = Ops::Madd(Ops::Unpackhi16(a, b), k);
    }

    // One pass over d[0..7] (d[k] = element k of each of 8 lines); writes the 8 outputs back into d.
    template <bool kRowPass> static void Pass(V* d) {
        const int shift = kRowPass ? kPass1Shift : kPass2Shift;
        const V rounding = Ops::Set32(int32_t(1) << (shift - 1));
        const V zero = Ops::Zero();

        const V tmp0 = Ops::Add16(d[0], d[7]), tmp7 = Ops::Sub16(d[0], d[7]);
        const V tmp1 = Ops::Add16(d[1], d[6]), tmp6 = Ops::Sub16(d[1], d[6]);
        const V tmp2 = Ops::Add16(d[2], d[5]), tmp5 = Ops::Sub16(d[2], d[5]);
        const V tmp3 = Ops::Add16(d[3], d[4]), tmp4 = Ops::Sub16(d[3], d[4]);

        const V tmp10 = Ops::Add16(tmp0, tmp3), tmp13 = Ops::Sub16(tmp0, tmp3);
        const V tmp11 = Ops::Add16(tmp1, tmp2), tmp12 = Ops::Sub16(tmp1, tmp2);
        if (kRowPass) {
            d[0] = Ops::Slli16(Ops::Add16(tmp10, tmp11), kPass1Bits);
            d[4] = Ops::Slli16(Ops::Sub16(tmp10, tmp11), kPass1Bits);
        } else {
            const V r = Ops::Set16(int16_t(1 << (kPass2DcShift - 1)));
            d[0] = Ops::Srai16(Ops::Add16(Ops::Add16(tmp10, tmp11), r), kPass2DcShift);
            d[4] = Ops::Srai16(Ops::Add16(Ops::Sub16(tmp10, tmp11), r), kPass2DcShift);
        }
        d[2] = Rotate(tmp13, tmp12, int16_t(kFix0_541196100 + kFix0_765366865), int16_t(kFix0_541196100), rounding,
                      shift, zero, zero);
        d[6] = Rotate(tmp13, tmp12, int16_t(kFix0_541196100), int16_t(kFix0_541196100 - kFix1_847759065), rounding,
                      shift, zero, zero);

        const V s3 = Ops::Add16(tmp4, tmp6), s4 = Ops::Add16(tmp5, tmp7);
        V o3lo, o3hi, o4lo, o4hi;
        Products(s3, s4, int16_t(kFix1_175875602 - kFix1_961570560), int16_t(kFix1_175875602), o3lo, o3hi);
        Products(s3, s4, int16_t(kFix1_175875602), int16_t(kFix1_175875602 - kFix0_390180644), o4lo, o4hi);
        d[7] = Rotate(tmp4, tmp7, int16_t(kFix0_298631336 - kFix0_899976223), int16_t(-kFix0_899976223), rounding,
                      shift, o3lo, o3hi);
        d[1] = Rotate(tmp4, tmp7, int16_t(-kFix0_899976223), int16_t(kFix1_501321110 - kFix0_899976223), rounding,
                      shift, o4lo, o4hi);
        d[5] = Rotate(tmp5, tmp6, int16_t(kFix2_053119869 - kFix2_562915447), int16_t(-kFix2_562915447), rounding,
                      shift, o4lo, o4hi);
        d[3] = Rotate(tmp5, tmp6, int16_t(-kFix2_562915447), int16_t(kFix3_072711026 - kFix2_562915447), rounding,
                      shift, o3lo, o3hi);
    }

    // rows[y] holds sample row y as 16-bit lanes, level shift not yet applied; on return rows[v] holds
    // coefficient row v.
    static void Transform(V* rows) {
        const V shift = Ops::Set16(int16_t(kLevelShift));
        for (int y = 0; y < 8; ++y)
            rows[y] = Ops::Sub16(rows[y], shift);
        Transpose(rows);
        Pass<true>(rows);
        Transpose(rows);
        Pass<false>(rows);
        rows[0] = Ops::Add16(rows[0], Ops::DcLevel());
    }
};

} // namespace scv2::dct
