// The inverse DCT with AVX2: eight 32-bit lanes, one column of the block per lane in the column pass and one
// row per lane in the row pass, so each pass is the scalar pass done eight times at once with no shuffles in
// between; two transposes bring the rows into lanes and back. Built with -mavx2; called only when the
// processor reports AVX2 (InverseDct.cpp).

#include "common/codec/photo/InverseDct.h"
#include "common/codec/photo/x86/InverseDctVector.h"

#include <immintrin.h>

namespace scv2 {
namespace {

using V = __m256i;

// The passes work on arrays of registers; inlined, and with every loop over them unrolled, the arrays stay in
// registers (at -O2 a rolled loop keeps them on the stack, and each row then goes through memory twice).
#define ORVANE_INLINE inline __attribute__((always_inline))

struct Avx2Ops {
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V Mul(V a, int32_t c) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(c)); }
    static V Shl13(V a) { return _mm256_slli_epi32(a, 13); }
};

// True when every lane of the eight vectors is within +-kInverseDctVectorLimit. The magnitudes are compared
// unsigned, so abs(INT32_MIN), which stays INT32_MIN, counts as above the limit too.
ORVANE_INLINE bool WithinLimit(const V v[8]) {
    V m = _mm256_abs_epi32(v[0]);
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i)
        m = _mm256_max_epu32(m, _mm256_abs_epi32(v[i]));
    const V limit = _mm256_set1_epi32(kInverseDctVectorLimit);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(m, limit), limit)) == -1;
}

ORVANE_INLINE void Transpose(V r[8]) {
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

} // namespace

void InverseDct8x8Avx2(const int32_t coefficients[64], int32_t samples[64]) {
    V r[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v)
        r[v] = _mm256_loadu_si256(reinterpret_cast<const V*>(coefficients + 8 * v));
    if (!WithinLimit(r)) {
        InverseDct8x8(coefficients, samples);
        return;
    }

    // A block with its DC alone (every AC zero) is flat: the column pass keeps the DC, the row pass gives
    // (dc * 2^13 + 2^15) >> 16 everywhere.
    V ac = _mm256_blend_epi32(r[0], _mm256_setzero_si256(), 0x01);
#pragma GCC unroll 8
    for (int v = 1; v < 8; ++v)
        ac = _mm256_or_si256(ac, r[v]);
    if (_mm256_testz_si256(ac, ac)) {
        const V flat = _mm256_set1_epi32((coefficients[0] * 8192 + 32768) >> 16);
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v)
            _mm256_storeu_si256(reinterpret_cast<V*>(samples + 8 * v), flat);
        return;
    }

    // Columns: lane u of r[v] is coefficient (v, u).
    V p[8];
    idct::Idct1D<Avx2Ops>(r, p);
    const V columnRounding = _mm256_set1_epi32(4096);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        p[k] = _mm256_srai_epi32(_mm256_add_epi32(p[k], columnRounding), 13);
    if (!WithinLimit(p)) {
        InverseDct8x8(coefficients, samples);
        return;
    }

    // Rows: after the transpose lane v of p[u] is row v's input u.
    Transpose(p);
    idct::Idct1D<Avx2Ops>(p, r);
    const V rowRounding = _mm256_set1_epi32(32768);
    const V low = _mm256_set1_epi32(-32767), high = _mm256_set1_epi32(32767);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        r[k] =
            _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(r[k], rowRounding), 16), low), high);
    Transpose(r);
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v)
        _mm256_storeu_si256(reinterpret_cast<V*>(samples + 8 * v), r[v]);
}

} // namespace scv2
