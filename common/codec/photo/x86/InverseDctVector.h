#pragma once
// One 8-point pass of the inverse DCT written once for vector registers of 32-bit lanes, each lane its own
// transform. `Ops` supplies the instructions (Add, Sub, Mul by a constant, Shl13). Included only by the
// transform files, each built for its instruction set.
//
// The same sums in the same order as the scalar pass (InverseDct.cpp); in[k] is the k-th input of every lane
// and out[k] is still scaled by 2^13.

namespace scv2::idct {

template <class Ops, class V> inline __attribute__((always_inline)) void Idct1D(const V in[8], V out[8]) {
    using O = Ops;
    // Even part.
    V z2 = in[2], z3 = in[6];
    V z1 = O::Mul(O::Add(z2, z3), 4433);
    const V tmp2e = O::Sub(z1, O::Mul(z3, 15137));
    const V tmp3e = O::Add(z1, O::Mul(z2, 6270));
    const V tmp0e = O::Shl13(O::Add(in[0], in[4]));
    const V tmp1e = O::Shl13(O::Sub(in[0], in[4]));
    const V tmp10 = O::Add(tmp0e, tmp3e), tmp13 = O::Sub(tmp0e, tmp3e);
    const V tmp11 = O::Add(tmp1e, tmp2e), tmp12 = O::Sub(tmp1e, tmp2e);

    // Odd part.
    V tmp0 = in[7], tmp1 = in[5], tmp2 = in[3], tmp3 = in[1];
    z1 = O::Add(tmp0, tmp3);
    z2 = O::Add(tmp1, tmp2);
    z3 = O::Add(tmp0, tmp2);
    V z4 = O::Add(tmp1, tmp3);
    const V z5 = O::Mul(O::Add(z3, z4), 9633);
    tmp0 = O::Mul(tmp0, 2446);
    tmp1 = O::Mul(tmp1, 16819);
    tmp2 = O::Mul(tmp2, 25172);
    tmp3 = O::Mul(tmp3, 12299);
    z1 = O::Mul(z1, -7373);
    z2 = O::Mul(z2, -20995);
    z3 = O::Add(O::Mul(z3, -16069), z5);
    z4 = O::Add(O::Mul(z4, -3196), z5);
    tmp0 = O::Add(tmp0, O::Add(z1, z3));
    tmp1 = O::Add(tmp1, O::Add(z2, z4));
    tmp2 = O::Add(tmp2, O::Add(z2, z3));
    tmp3 = O::Add(tmp3, O::Add(z1, z4));

    out[0] = O::Add(tmp10, tmp3);
    out[1] = O::Add(tmp11, tmp2);
    out[2] = O::Add(tmp12, tmp1);
    out[3] = O::Add(tmp13, tmp0);
    out[4] = O::Sub(tmp13, tmp0);
    out[5] = O::Sub(tmp12, tmp1);
    out[6] = O::Sub(tmp11, tmp2);
    out[7] = O::Sub(tmp10, tmp3);
}

} // namespace scv2::idct
