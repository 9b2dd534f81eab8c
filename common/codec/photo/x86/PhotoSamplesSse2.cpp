// The colour planes of a photo block with SSE2, eight pixels at a time, equal to the scalar version:
//   Y = (601 G + 306 R + 117 B) >> 10 is computed as (150 G + 76 R + 29 B + ((G + 2 R + B) >> 2)) >> 8, which
//     stays within unsigned 16 bits and floors the same (601 = 4 * 150 + 1, 306 = 4 * 76 + 2, 117 = 4 * 29 + 1);
//   d * 579 >> 10 = (2d * 18528) >> 16 and d * 730 >> 10 = (2d * 23360) >> 16, the signed high-half multiply.

#include "common/codec/photo/PhotoSamples.h"

#include <emmintrin.h>

namespace scv2 {
namespace {

struct Planes8 {
    __m128i y, cb, cr; // eight 16-bit lanes each
};

Planes8 Convert8(const CPixel* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i b = _mm_packs_epi32(_mm_and_si128(lo, byte), _mm_and_si128(hi, byte));
    const __m128i g =
        _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), byte), _mm_and_si128(_mm_srli_epi32(hi, 8), byte));
    const __m128i r =
        _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), byte), _mm_and_si128(_mm_srli_epi32(hi, 16), byte));
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(g, _mm_set1_epi16(150)), _mm_mullo_epi16(r, _mm_set1_epi16(76))),
                      _mm_mullo_epi16(b, _mm_set1_epi16(29)));
    const __m128i rest = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(g, b), _mm_add_epi16(r, r)), 2);
    Planes8 out;
    out.y = _mm_srli_epi16(_mm_add_epi16(sum, rest), 8);
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i db = _mm_sub_epi16(b, out.y), dr = _mm_sub_epi16(r, out.y);
    out.cb = _mm_add_epi16(_mm_mulhi_epi16(_mm_add_epi16(db, db), _mm_set1_epi16(18528)), bias);
    out.cr = _mm_add_epi16(_mm_mulhi_epi16(_mm_add_epi16(dr, dr), _mm_set1_epi16(23360)), bias);
    return out;
}

// Two rows of eight chrominance values → four 2 x 2 averages as 32-bit lanes.
__m128i Average2x2(__m128i upper, __m128i lower) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(upper, ones), _mm_madd_epi16(lower, ones));
    return _mm_srli_epi32(sum, 2);
}

} // namespace

void PhotoBlockSamplesSse2(const CPixel* topLeft, int pictureWidth, bool withChrominance, uint8_t* samples) {
    uint8_t* outCb = samples + 64 * kPhotoLumaBlocks;
    uint8_t* outCr = outCb + 64;
    for (int y = 0; y < 16; y += 2) {
        Planes8 p[2][2]; // [row of the pair][left or right half]
        for (int dy = 0; dy < 2; ++dy) {
            const CPixel* row = topLeft + size_t(y + dy) * size_t(pictureWidth);
            p[dy][0] = Convert8(row);
            p[dy][1] = Convert8(row + 8);
            const __m128i luma = _mm_packus_epi16(p[dy][0].y, p[dy][1].y);
            uint8_t* out = samples + 64 * (((y + dy) >> 3) * 2) + 8 * ((y + dy) & 7);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), luma);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 64), _mm_unpackhi_epi64(luma, luma));
        }
        if (!withChrominance)
            continue;
        const __m128i cb = _mm_packs_epi32(Average2x2(p[0][0].cb, p[1][0].cb), Average2x2(p[0][1].cb, p[1][1].cb));
        const __m128i cr = _mm_packs_epi32(Average2x2(p[0][0].cr, p[1][0].cr), Average2x2(p[0][1].cr, p[1][1].cr));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outCb + 8 * (y / 2)), _mm_packus_epi16(cb, cb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outCr + 8 * (y / 2)), _mm_packus_epi16(cr, cr));
    }
}

} // namespace scv2
