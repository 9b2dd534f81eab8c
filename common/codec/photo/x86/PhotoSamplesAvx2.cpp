// The colour planes of a photo block with AVX2: one whole 16-pixel row per step, the same arithmetic as the SSE2
// version (PhotoSamplesSse2.cpp explains the regrouped formulas). Built with -mavx2; PhotoBlockSamples calls it
// only when the processor reports AVX2.

#include "common/codec/photo/PhotoSamples.h"

#include <immintrin.h>

namespace scv2 {
namespace {

struct Planes16 {
    __m256i y, cb, cr; // sixteen 16-bit lanes each, pixels 0..15 in order
};

Planes16 Convert16(const CPixel* p) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i byte = _mm256_set1_epi32(0xFF);
    // Packing works within each 128-bit half: the 64-bit quarters come out as pixels 0-3, 8-11, 4-7, 12-15.
    auto channel = [&](int shift) {
        const __m256i a = _mm256_and_si256(_mm256_srli_epi32(lo, shift), byte);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(hi, shift), byte);
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    };
    const __m256i b = channel(0), g = channel(8), r = channel(16);
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(g, _mm256_set1_epi16(150)), _mm256_mullo_epi16(r, _mm256_set1_epi16(76))),
        _mm256_mullo_epi16(b, _mm256_set1_epi16(29)));
    const __m256i rest = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(g, b), _mm256_add_epi16(r, r)), 2);
    Planes16 out;
    out.y = _mm256_srli_epi16(_mm256_add_epi16(sum, rest), 8);
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i db = _mm256_sub_epi16(b, out.y), dr = _mm256_sub_epi16(r, out.y);
    out.cb = _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_add_epi16(db, db), _mm256_set1_epi16(18528)), bias);
    out.cr = _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_add_epi16(dr, dr), _mm256_set1_epi16(23360)), bias);
    return out;
}

// Two rows of sixteen chrominance values → the row of eight 2 x 2 averages, as bytes.
__m128i Average2x2(__m256i upper, __m256i lower) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(upper, ones), _mm256_madd_epi16(lower, ones));
    const __m256i packed = _mm256_packs_epi32(_mm256_srli_epi32(sum, 2), sum); // quarters: 0-3, -, 4-7, -
    const __m128i ordered = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
    return _mm_packus_epi16(ordered, ordered);
}

} // namespace

void PhotoBlockSamplesAvx2(const CPixel* topLeft, int pictureWidth, bool withChrominance, uint8_t* samples) {
    uint8_t* outCb = samples + 64 * kPhotoLumaBlocks;
    uint8_t* outCr = outCb + 64;
    for (int y = 0; y < 16; y += 2) {
        Planes16 p[2];
        for (int dy = 0; dy < 2; ++dy) {
            p[dy] = Convert16(topLeft + size_t(y + dy) * size_t(pictureWidth));
            const __m256i luma = _mm256_packus_epi16(p[dy].y, p[dy].y); // halves: pixels 0-7, 8-15 (twice)
            uint8_t* out = samples + 64 * (((y + dy) >> 3) * 2) + 8 * ((y + dy) & 7);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(luma));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 64), _mm256_extracti128_si256(luma, 1));
        }
        if (!withChrominance)
            continue;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outCb + 8 * (y / 2)), Average2x2(p[0].cb, p[1].cb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outCr + 8 * (y / 2)), Average2x2(p[0].cr, p[1].cr));
    }
}

} // namespace scv2
