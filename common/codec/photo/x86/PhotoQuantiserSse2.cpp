// Quantisation with SSE2, eight coefficients at a time in their natural order. The 20-bit reciprocal
// m = mhi * 2^16 + mlo is applied as (n * mhi + (n * mlo >> 16)) >> 4, which floors like n * m >> 20 and stays
// within unsigned 16 bits for n <= 2047 + 127.

#include "common/codec/photo/PhotoQuantiser.h"

#include <emmintrin.h>

namespace scv2 {
namespace {

__m128i Load(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

uint64_t QuantiseBlockSse2(const int16_t* coefficients, const PhotoQuantiser& quantiser, int16_t* quantised) {
    const __m128i largest = _mm_set1_epi16(2047);
    const __m128i zero = _mm_setzero_si128();
    __m128i q[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r));
        const __m128i f = _mm_max_epi16(_mm_min_epi16(raw, largest), _mm_sub_epi16(zero, largest));
        const __m128i sign = _mm_srai_epi16(f, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(f, sign), sign);
        const __m128i n = _mm_add_epi16(magnitude, Load(&quantiser.naturalHalf[size_t(8 * r)]));
        const __m128i high = _mm_mullo_epi16(n, Load(&quantiser.naturalMulHigh[size_t(8 * r)]));
        const __m128i low = _mm_mulhi_epu16(n, Load(&quantiser.naturalMulLow[size_t(8 * r)]));
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(high, low), 4);
        q[r] = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(quantised + 8 * r), q[r]);
    }
    quantised[0] = int16_t(coefficients[0] / kDcQuantiser);
    // One bit per zero value, from the registers: compare, narrow to bytes, gather the byte signs.
    uint64_t zeros = 0;
    for (int r = 0; r < 8; r += 2) {
        const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(q[r], zero), _mm_cmpeq_epi16(q[r + 1], zero));
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(z))) << (8 * r);
    }
    return NaturalToZigzagMask(~zeros & ~uint64_t(1));
}

} // namespace scv2
