#include "common/codec/BlockAnalysis.h"

#include "common/codec/BlockHash.h"
#include "common/codec/ColourCoder.h"

#include <emmintrin.h>

namespace scv2 {
namespace {

// The hash weights as 16-bit numbers (the largest is 53 * 53), so the hash is one dot product.
struct Weights16 {
    alignas(16) uint16_t w[kBlockPixels];
    Weights16() {
        for (int i = 0; i < kBlockPixels; ++i)
            w[i] = uint16_t(kBlockHashWeights[size_t(i)]);
    }
};
const Weights16 kWeights16;

struct Sse2Ops {
    // 1 + sum of codes[i] * weight[i] modulo 2^32. Codes are below 4096 and weights below 2810, so each product
    // and pair of products fits a signed 32-bit lane.
    static uint32_t HashCodes(const uint16_t* codes) {
        __m128i acc = _mm_setzero_si128();
        for (int i = 0; i < kBlockPixels; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
            const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights16.w + i));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(c, w));
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        return 1u + lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }

    static void ChannelSums(const uint32_t* words, uint32_t sums[3]) {
        const __m128i lowByte = _mm_set1_epi32(0xFF);
        __m128i b = _mm_setzero_si128(), g = _mm_setzero_si128(), r = _mm_setzero_si128();
        for (int i = 0; i < kBlockPixels; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
            b = _mm_add_epi32(b, _mm_and_si128(v, lowByte));
            g = _mm_add_epi32(g, _mm_and_si128(_mm_srli_epi32(v, 8), lowByte));
            r = _mm_add_epi32(r, _mm_and_si128(_mm_srli_epi32(v, 16), lowByte));
        }
        alignas(16) uint32_t lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), g);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), r);
        for (int ch = 0; ch < 3; ++ch)
            sums[ch] = lanes[ch][0] + lanes[ch][1] + lanes[ch][2] + lanes[ch][3];
    }

    // A row of one colour (most rows of a screen) is one lookup; any other row looks every pixel up without
    // branching on its neighbours, since antialiased text changes colour too often for a branch per pixel to be
    // guessed right.
    static void RowCodes(const uint32_t* words, const uint16_t* table, uint16_t* out) {
        const __m128i v0 = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
        const __m128i v1 = _mm_load_si128(reinterpret_cast<const __m128i*>(words + 4));
        const __m128i v2 = _mm_load_si128(reinterpret_cast<const __m128i*>(words + 8));
        const __m128i v3 = _mm_load_si128(reinterpret_cast<const __m128i*>(words + 12));
        const __m128i first = _mm_shuffle_epi32(v0, 0);
        const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(v0, first), _mm_cmpeq_epi32(v1, first)),
                                           _mm_and_si128(_mm_cmpeq_epi32(v2, first), _mm_cmpeq_epi32(v3, first)));
        if (_mm_movemask_epi8(same) == 0xFFFF) {
            const __m128i code = _mm_set1_epi16(int16_t(table[ColourCoder::IndexOf(words[0])]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), code);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), code);
            return;
        }
        // (R >> 1) << 14 | (G >> 1) << 7 | (B >> 1), four pixels at a time.
        const __m128i red = _mm_set1_epi32(0x7F << 14), green = _mm_set1_epi32(0x7F << 7);
        const __m128i blue = _mm_set1_epi32(0x7F);
        alignas(16) uint32_t index[16];
        const __m128i v[4] = {v0, v1, v2, v3};
        for (int k = 0; k < 4; ++k) {
            const __m128i i = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v[k], 3), red),
                                                        _mm_and_si128(_mm_srli_epi32(v[k], 2), green)),
                                           _mm_and_si128(_mm_srli_epi32(v[k], 1), blue));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * k), i);
        }
        for (int x = 0; x < kBlockSize; ++x)
            out[x] = table[index[x]];
    }

    static int CountEdges(const uint16_t* codes) {
        // Per row, lanes of the left half compare pixels 0..7 with 1..8 and the right half 8..14 with 9..15; the
        // right half's last lane would pair pixel 15 with nothing and is masked off.
        const __m128i rightLanes = _mm_set_epi16(0, -1, -1, -1, -1, -1, -1, -1);
        __m128i equal = _mm_setzero_si128();
        for (int y = 0; y < kBlockSize; ++y) {
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + y * kBlockSize));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + y * kBlockSize + 8));
            const __m128i leftNext = _mm_or_si128(_mm_srli_si128(left, 2), _mm_slli_si128(right, 14));
            const __m128i rightNext = _mm_srli_si128(right, 2);
            equal = _mm_sub_epi16(equal, _mm_cmpeq_epi16(left, leftNext));
            equal = _mm_sub_epi16(equal, _mm_and_si128(_mm_cmpeq_epi16(right, rightNext), rightLanes));
        }
        // At most 16 per lane: the lanes add up in 16 bits.
        equal = _mm_add_epi16(equal, _mm_srli_si128(equal, 8));
        equal = _mm_add_epi16(equal, _mm_srli_si128(equal, 4));
        equal = _mm_add_epi16(equal, _mm_srli_si128(equal, 2));
        return 240 - (_mm_cvtsi128_si32(equal) & 0xFFFF);
    }

    static int FirstOtherColour(const uint32_t* words, uint32_t first) {
        const __m128i mask = _mm_set1_epi32(int(kColourMask));
        const __m128i f = _mm_set1_epi32(int(first));
        for (int i = 0; i < kBlockPixels; i += 4) {
            const __m128i m = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(words + i)), mask);
            const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m, f)));
            if (same != 0xF)
                return i + __builtin_ctz(unsigned(~same) & 0xF);
        }
        return kBlockPixels;
    }

    static bool HasThirdColour(const uint32_t* words, uint32_t first, uint32_t second) {
        const __m128i mask = _mm_set1_epi32(int(kColourMask));
        const __m128i f = _mm_set1_epi32(int(first)), g = _mm_set1_epi32(int(second));
        __m128i known = _mm_set1_epi32(-1);
        for (int i = 0; i < kBlockPixels; i += 4) {
            const __m128i m = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(words + i)), mask);
            known = _mm_and_si128(known, _mm_or_si128(_mm_cmpeq_epi32(m, f), _mm_cmpeq_epi32(m, g)));
        }
        return _mm_movemask_epi8(known) != 0xFFFF;
    }
};

} // namespace

const BlockAnalysisKernels kBlockAnalysisSse2 = block_analysis::KernelsOf<Sse2Ops>();

} // namespace scv2
