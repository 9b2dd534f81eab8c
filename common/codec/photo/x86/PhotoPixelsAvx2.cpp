// Photo samples to pixels with AVX2: eight pixels per register. The chrominance terms are formed once per
// chrominance row (they serve two pixel rows and two pixels each) and then spread to the pixel pairs. Built
// with -mavx2; called only when the processor reports AVX2 (PhotoPixels.cpp).

#include "common/codec/photo/PhotoPixels.h"

#include <immintrin.h>

namespace scv2 {
namespace {

using V = __m256i;

inline V Load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}

// Clamps a channel sum (already with its constant) after the shift to 0..255.
inline V Channel(V luma1024, V term) {
    const V v = _mm256_srai_epi32(_mm256_add_epi32(luma1024, term), 10);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

inline V Pixels(V y, V blueTerm, V greenTerm, V redTerm) {
    const V y1024 = _mm256_slli_epi32(y, 10);
    const V blue = Channel(y1024, blueTerm), green = Channel(y1024, greenTerm), red = Channel(y1024, redTerm);
    return _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_set1_epi32(int32_t(0xFF000000u))));
}

} // namespace

void PhotoPixelsAvx2(const PhotoSamples8x8& s, CPixel* dst, size_t stride) {
    const V left = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), right = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (int cy = 0; cy < 8; ++cy) {
        const V cb = Load(s.cb + cy * 8), cr = Load(s.cr + cy * 8);
        const V blueTerm =
            _mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(1814)), _mm256_set1_epi32(-232192));
        const V greenTerm = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(-352)),
                                                              _mm256_mullo_epi32(cr, _mm256_set1_epi32(-714))),
                                             _mm256_set1_epi32(136448));
        const V redTerm = _mm256_add_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(1436)), _mm256_set1_epi32(-183808));
        const V blueL = _mm256_permutevar8x32_epi32(blueTerm, left),
                blueR = _mm256_permutevar8x32_epi32(blueTerm, right);
        const V greenL = _mm256_permutevar8x32_epi32(greenTerm, left),
                greenR = _mm256_permutevar8x32_epi32(greenTerm, right);
        const V redL = _mm256_permutevar8x32_epi32(redTerm, left), redR = _mm256_permutevar8x32_epi32(redTerm, right);
        for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
            const int32_t* yl = s.luma[(y >> 3) * 2] + (y & 7) * 8;
            const int32_t* yr = s.luma[(y >> 3) * 2 + 1] + (y & 7) * 8;
            V* row = reinterpret_cast<V*>(dst + size_t(y) * stride);
            _mm256_storeu_si256(row, Pixels(Load(yl), blueL, greenL, redL));
            _mm256_storeu_si256(row + 1, Pixels(Load(yr), blueR, greenR, redR));
        }
    }
}

} // namespace scv2
