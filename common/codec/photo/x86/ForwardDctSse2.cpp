// The forward DCT with SSE2, one block per call of the vector transform. Built with -msse2 (the x86-64 baseline).

#include "common/codec/photo/ForwardDct.h"
#include "common/codec/photo/x86/ForwardDctVector.h"

#include <emmintrin.h>

namespace scv2 {
namespace {

struct Sse2Ops {
    using V = __m128i;
    static V Zero() { return _mm_setzero_si128(); }
    static V Set16(int16_t v) { return _mm_set1_epi16(v); }
    static V Set32(int32_t v) { return _mm_set1_epi32(v); }
    // Masking lo through uint16_t keeps its sign bits out of the upper half, where hi goes; many
    // of the transform's constants are negative.
    static V Pair(int16_t lo, int16_t hi) { return _mm_set1_epi32(int32_t(uint16_t(lo)) | int32_t(hi) << 16); }
    static V DcLevel() { return _mm_setr_epi16(int16_t(dct::kDcLevel), 0, 0, 0, 0, 0, 0, 0); }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Slli16(V a, int n) { return _mm_slli_epi16(a, n); }
    static V Srai16(V a, int n) { return _mm_srai_epi16(a, n); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V Srai32(V a, int n) { return _mm_srai_epi32(a, n); }
    static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
    // Saturates to 16 bits, with a's four lanes first and then b's, matching the low and high
    // halves that the interleaving produced.
    static V Packs32(V a, V b) { return _mm_packs_epi32(a, b); }
    static V Unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V Unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V Unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V Unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V Unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V Unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

} // namespace

// Reads 64 samples and writes 64 coefficients per block, row by row and not yet quantised. Loads
// and stores are unaligned, so neither buffer needs 16-byte alignment; a count of 0 writes
// nothing.
void ForwardDctSse2(const uint8_t* samples, int16_t* coefficients, int blocks) {
    const __m128i zero = _mm_setzero_si128();
    for (int b = 0; b < blocks; ++b, samples += 64, coefficients += 64) {
        __m128i rows[8];
        // Interleaving with zero bytes widens without sign: a sample of 200 stays 200 rather than
        // becoming -56. Transform subtracts the level shift afterwards, in 16 bits.
        for (int y = 0; y < 8; ++y)
            rows[y] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8 * y)), zero);
        dct::VectorDct<Sse2Ops>::Transform(rows);
        for (int v = 0; v < 8; ++v)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * v), rows[v]);
    }
}

} // namespace scv2
