// Quantisation with AVX2: the SSE2 version's arithmetic (PhotoQuantiserSse2.cpp) on sixteen coefficients, two
// rows, at a time. Built with -mavx2; QuantiseBlock calls it only when the processor reports AVX2.

#include "common/codec/photo/PhotoQuantiser.h"

#include <immintrin.h>

namespace scv2 {
namespace {

__m256i Load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

uint64_t QuantiseBlockAvx2(const int16_t* coefficients, const PhotoQuantiser& quantiser, int16_t* quantised) {
    const __m256i largest = _mm256_set1_epi16(2047);
    const __m256i zero = _mm256_setzero_si256();
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + i));
        const __m256i f = _mm256_max_epi16(_mm256_min_epi16(raw, largest), _mm256_sub_epi16(zero, largest));
        const __m256i magnitude = _mm256_abs_epi16(f);
        const __m256i n = _mm256_add_epi16(magnitude, Load(&quantiser.naturalHalf[size_t(i)]));
        const __m256i high = _mm256_mullo_epi16(n, Load(&quantiser.naturalMulHigh[size_t(i)]));
        const __m256i low = _mm256_mulhi_epu16(n, Load(&quantiser.naturalMulLow[size_t(i)]));
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(high, low), 4);
        const __m256i q = _mm256_sign_epi16(v, f); // v with f's sign (0 where f is 0, and then v is 0 too)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(quantised + i), q);
        // One bit per zero value: 16-bit compares narrowed to bytes (the packing interleaves the halves, so
        // restore the order before gathering the byte signs).
        const __m256i z = _mm256_cmpeq_epi16(q, zero);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(z, z), 0x08);
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(_mm256_castsi256_si128(bytes))) & 0xFFFFu) << i;
    }
    quantised[0] = int16_t(coefficients[0] / kDcQuantiser);
    return NaturalToZigzagMask(~zeros & ~uint64_t(1));
}

} // namespace scv2
