// The inverse DCT with SSE4.1 (for its 32-bit multiply): the AVX2 version's scheme with four lanes, so each
// pass runs on the left and the right half of the block, and the transposes are made of 4 x 4 ones. Built
// with -msse4.1; called only when the processor reports SSE4.1 (InverseDct.cpp).

#include "common/codec/photo/InverseDct.h"
#include "common/codec/photo/x86/InverseDctVector.h"

#include <smmintrin.h>

namespace scv2 {
namespace {

using V = __m128i;

struct Sse41Ops {
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V Mul(V a, int32_t c) { return _mm_mullo_epi32(a, _mm_set1_epi32(c)); }
    static V Shl13(V a) { return _mm_slli_epi32(a, 13); }
};

// The block as two halves: left[v] holds columns 0..3 of row v, right[v] columns 4..7.
struct Halves {
    V left[8], right[8];
};

// True when every lane is within +-kInverseDctVectorLimit (magnitudes compared unsigned, so abs(INT32_MIN)
// counts as above it).
inline __attribute__((always_inline)) bool WithinLimit(const Halves& h) {
    V m = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        m = _mm_max_epu32(m, _mm_max_epu32(_mm_abs_epi32(h.left[i]), _mm_abs_epi32(h.right[i])));
    const V limit = _mm_set1_epi32(kInverseDctVectorLimit);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_max_epu32(m, limit), limit)) == 0xFFFF;
}

inline __attribute__((always_inline)) void Transpose4x4(const V in[4], V out[4]) {
    const V t0 = _mm_unpacklo_epi32(in[0], in[1]), t1 = _mm_unpacklo_epi32(in[2], in[3]);
    const V t2 = _mm_unpackhi_epi32(in[0], in[1]), t3 = _mm_unpackhi_epi32(in[2], in[3]);
    out[0] = _mm_unpacklo_epi64(t0, t1);
    out[1] = _mm_unpackhi_epi64(t0, t1);
    out[2] = _mm_unpacklo_epi64(t2, t3);
    out[3] = _mm_unpackhi_epi64(t2, t3);
}

// Rows to columns: out.left[u] holds element u of rows 0..3, out.right[u] element u of rows 4..7.
inline __attribute__((always_inline)) void Transpose(const Halves& in, Halves& out) {
    Transpose4x4(in.left, out.left);      // rows 0..3, columns 0..3
    Transpose4x4(in.right, out.left + 4); // rows 0..3, columns 4..7
    Transpose4x4(in.left + 4, out.right);
    Transpose4x4(in.right + 4, out.right + 4);
}

} // namespace

void InverseDct8x8Sse41(const int32_t coefficients[64], int32_t samples[64]) {
    Halves c;
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        c.left[v] = _mm_loadu_si128(reinterpret_cast<const V*>(coefficients + 8 * v));
        c.right[v] = _mm_loadu_si128(reinterpret_cast<const V*>(coefficients + 8 * v + 4));
    }
    if (!WithinLimit(c)) {
        InverseDct8x8(coefficients, samples);
        return;
    }

    // A block with its DC alone is flat (see the AVX2 version).
    V ac = _mm_blend_epi16(c.left[0], _mm_setzero_si128(), 0x03);
    ac = _mm_or_si128(ac, c.right[0]);
#pragma GCC unroll 8
    for (int v = 1; v < 8; ++v)
        ac = _mm_or_si128(ac, _mm_or_si128(c.left[v], c.right[v]));
    if (_mm_testz_si128(ac, ac)) {
        const V flat = _mm_set1_epi32((coefficients[0] * 8192 + 32768) >> 16);
#pragma GCC unroll 16
        for (int i = 0; i < 64; i += 4)
            _mm_storeu_si128(reinterpret_cast<V*>(samples + i), flat);
        return;
    }

    // Columns, each half on its own.
    Halves p;
    idct::Idct1D<Sse41Ops>(c.left, p.left);
    idct::Idct1D<Sse41Ops>(c.right, p.right);
    const V columnRounding = _mm_set1_epi32(4096);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        p.left[k] = _mm_srai_epi32(_mm_add_epi32(p.left[k], columnRounding), 13);
        p.right[k] = _mm_srai_epi32(_mm_add_epi32(p.right[k], columnRounding), 13);
    }
    if (!WithinLimit(p)) {
        InverseDct8x8(coefficients, samples);
        return;
    }

    // Rows: rows 0..3 in the left half, rows 4..7 in the right.
    Transpose(p, c);
    idct::Idct1D<Sse41Ops>(c.left, p.left);
    idct::Idct1D<Sse41Ops>(c.right, p.right);
    const V rowRounding = _mm_set1_epi32(32768);
    const V low = _mm_set1_epi32(-32767), high = _mm_set1_epi32(32767);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        p.left[k] = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(p.left[k], rowRounding), 16), low), high);
        p.right[k] =
            _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(p.right[k], rowRounding), 16), low), high);
    }
    // p.left[k]: column k of rows 0..3, p.right[k]: column k of rows 4..7; back to rows.
    Transpose(p, c);
    // Now c.left[v] holds columns 0..3 of row v and c.right[v] columns 4..7.
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        _mm_storeu_si128(reinterpret_cast<V*>(samples + 8 * v), c.left[v]);
        _mm_storeu_si128(reinterpret_cast<V*>(samples + 8 * v + 4), c.right[v]);
    }
}

} // namespace scv2
