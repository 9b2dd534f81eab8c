// Photo samples to pixels with SSE4.1 (for its 32-bit multiply, minimum and maximum): four pixels per
// register, otherwise as the AVX2 version. Built with -msse4.1; called only when the processor reports SSE4.1
// (PhotoPixels.cpp).

#include "common/codec/photo/PhotoPixels.h"

#include <smmintrin.h>

namespace scv2 {
namespace {

using V = __m128i;

inline V Load(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}

// Clamps a channel sum (already with its constant) after the shift to 0..255.
inline V Channel(V luma1024, V term) {
    const V v = _mm_srai_epi32(_mm_add_epi32(luma1024, term), 10);
    return _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(255));
}

inline V Pixels(V y, V blueTerm, V greenTerm, V redTerm) {
    const V y1024 = _mm_slli_epi32(y, 10);
    const V blue = Channel(y1024, blueTerm), green = Channel(y1024, greenTerm), red = Channel(y1024, redTerm);
    return _mm_or_si128(_mm_or_si128(blue, _mm_slli_epi32(green, 8)),
                        _mm_or_si128(_mm_slli_epi32(red, 16), _mm_set1_epi32(int32_t(0xFF000000u))));
}

// The three chrominance terms of four chrominance samples.
struct Terms {
    V blue, green, red;
};

inline Terms ChromaTerms(V cb, V cr) {
    return Terms{_mm_add_epi32(_mm_mullo_epi32(cb, _mm_set1_epi32(1814)), _mm_set1_epi32(-232192)),
                 _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(cb, _mm_set1_epi32(-352)),
                                             _mm_mullo_epi32(cr, _mm_set1_epi32(-714))),
                               _mm_set1_epi32(136448)),
                 _mm_add_epi32(_mm_mullo_epi32(cr, _mm_set1_epi32(1436)), _mm_set1_epi32(-183808))};
}

// Terms of chrominance samples 0, 0, 1, 1 (low) or 2, 2, 3, 3 (high) of the four, one per pixel.
inline Terms SpreadLow(const Terms& t) {
    return Terms{_mm_unpacklo_epi32(t.blue, t.blue), _mm_unpacklo_epi32(t.green, t.green),
                 _mm_unpacklo_epi32(t.red, t.red)};
}
inline Terms SpreadHigh(const Terms& t) {
    return Terms{_mm_unpackhi_epi32(t.blue, t.blue), _mm_unpackhi_epi32(t.green, t.green),
                 _mm_unpackhi_epi32(t.red, t.red)};
}

} // namespace

void PhotoPixelsSse41(const PhotoSamples8x8& s, CPixel* dst, size_t stride) {
    for (int cy = 0; cy < 8; ++cy) {
        const Terms left = ChromaTerms(Load(s.cb + cy * 8), Load(s.cr + cy * 8));
        const Terms right = ChromaTerms(Load(s.cb + cy * 8 + 4), Load(s.cr + cy * 8 + 4));
        // Pixels 0..3, 4..7, 8..11 and 12..15 of a row.
        const Terms quarter[4] = {SpreadLow(left), SpreadHigh(left), SpreadLow(right), SpreadHigh(right)};
        for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
            const int32_t* yl = s.luma[(y >> 3) * 2] + (y & 7) * 8;
            const int32_t* yr = s.luma[(y >> 3) * 2 + 1] + (y & 7) * 8;
            const int32_t* luma[4] = {yl, yl + 4, yr, yr + 4};
            V* row = reinterpret_cast<V*>(dst + size_t(y) * stride);
            for (int q = 0; q < 4; ++q)
                _mm_storeu_si128(row + q, Pixels(Load(luma[q]), quarter[q].blue, quarter[q].green, quarter[q].red));
        }
    }
}

} // namespace scv2
