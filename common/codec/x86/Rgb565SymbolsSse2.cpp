/*
 * Turns a row of sixteen 32-bit pixels into 5-6-5 bit symbols, four per step, keeping each
 * channel's top bits and their pixel order.
 */
#include "common/codec/Rgb565Symbols.h"

#include <emmintrin.h>

namespace scv2 {

void Rgb565RowSse2(const CPixel* pixels, uint16_t out[16]) {
    const __m128i red = _mm_set1_epi32(0xF800), green = _mm_set1_epi32(0x07E0), blue = _mm_set1_epi32(0x001F);
    __m128i symbols[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * k));
        // The word 0x00FF8040 gives 0xF800 | 0x0400 | 0x0008 = 0xFC08; the masks drop the fourth
        // byte.
        const __m128i s = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 8), red), _mm_and_si128(_mm_srli_epi32(w, 5), green)),
            _mm_and_si128(_mm_srli_epi32(w, 3), blue));
        // Sign-extend the low 16 bits so that the signed pack keeps them as they are.
        symbols[k] = _mm_srai_epi32(_mm_slli_epi32(s, 16), 16);
    }
    // Unextended, 0xF800 would be 63488 and saturate to 0x7FFF; as -2048 it packs to 0xF800.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(symbols[0], symbols[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_packs_epi32(symbols[2], symbols[3]));
}

} // namespace scv2
