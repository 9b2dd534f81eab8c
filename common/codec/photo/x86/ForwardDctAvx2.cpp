// The forward DCT with AVX2: two blocks per pass, block 2k in the low and block 2k + 1 in the high half of each
// register. Built with -mavx2; called only when the processor reports AVX2 (ForwardDct.cpp).

#include "common/codec/photo/ForwardDct.h"
#include "common/codec/photo/x86/ForwardDctVector.h"

#include <immintrin.h>

namespace scv2 {
namespace {

struct Avx2Ops {
    using V = __m256i;
    static V Zero() { return _mm256_setzero_si256(); }
    static V Set16(int16_t v) { return _mm256_set1_epi16(v); }
    static V Set32(int32_t v) { return _mm256_set1_epi32(v); }
    // The cast to uint16_t stops a negative lo from sign-extending over hi: Pair(-1, 2) gives
    // 0x0002FFFF in every 32-bit lane. Madd then multiplies a's lanes by lo and b's by hi once a
    // and b are interleaved.
    static V Pair(int16_t lo, int16_t hi) { return _mm256_set1_epi32(int32_t(uint16_t(lo)) | int32_t(hi) << 16); }
    // Lane 0 of each half is the DC of that half's block, so the level appears twice and the other
    // coefficients of row 0 get 0.
    static V DcLevel() {
        const int16_t l = int16_t(dct::kDcLevel);
        return _mm256_setr_epi16(l, 0, 0, 0, 0, 0, 0, 0, l, 0, 0, 0, 0, 0, 0, 0);
    }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V Srai16(V a, int n) { return _mm256_srai_epi16(a, n); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
    static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
    // Packs within each half with signed saturation, which undoes the split made by Unpacklo16 and
    // Unpackhi16, so the lanes come back in their original order.
    static V Packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V Unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V Unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V Unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V Unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V Unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V Unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
};

} // namespace

void ForwardDctAvx2(const uint8_t* samples, int16_t* coefficients, int blocks) {
    int b = 0;
    for (; b + 2 <= blocks; b += 2, samples += 128, coefficients += 128) {
        __m256i rows[8];
        for (int y = 0; y < 8; ++y) {
            const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8 * y));
            const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 64 + 8 * y));
            // The widening crosses the halves: bytes 0..7 (first block) fill the low half and
            // bytes 8..15 (second block) the high one, as the in-half transposes need.
            rows[y] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(first, second));
        }
        dct::VectorDct<Avx2Ops>::Transform(rows);
        for (int v = 0; v < 8; ++v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * v), _mm256_castsi256_si128(rows[v]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 64 + 8 * v),
                             _mm256_extracti128_si256(rows[v], 1));
        }
    }
    // At most one block is left, and both pointers already stand on it: with blocks = 5, two
    // passes take four blocks and this call takes the fifth.
    if (b < blocks)
        ForwardDctSse2(samples, coefficients, blocks - b);
}

} // namespace scv2
