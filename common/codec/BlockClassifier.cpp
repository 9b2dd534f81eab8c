#include "common/codec/BlockClassifier.h"

#include "common/codec/BlockHash.h"
#include "common/codec/BlockState.h"
#include "common/codec/ColourCoder.h"
#include "common/codec/FrameHeader.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scv2 {
namespace {

constexpr uint32_t kColourMask = 0xFEFEFEu; // colours that differ only in the lowest bits count as one
constexpr uint32_t kTwoLevelDark = 0xFF000000u;

int Gray(uint32_t w) { return CPixel::FromWord(w).GetGray2(); }

uint32_t AverageColour(const uint32_t sums[3], uint32_t n) {
    return (sums[0] / n) | (sums[1] / n) << 8 | (sums[2] / n) << 16;
}

// Codes and hash of one block in one pass over its pixels; the pixels are also gathered into one contiguous array
// for the colour analysis. The channel sums are taken later, only for the blocks that need their average.
struct BlockScan {
    uint32_t hash = 1;
    alignas(16) uint32_t words[kBlockPixels];
};

// The hash weights as 16-bit numbers (the largest is 53 * 53), so the hash is one dot product.
struct Weights16 {
    alignas(16) uint16_t w[kBlockPixels];
    Weights16() {
        for (int i = 0; i < kBlockPixels; ++i)
            w[i] = uint16_t(kBlockHashWeights[size_t(i)]);
    }
};
const Weights16 kWeights16;

// 1 + sum of codes[i] * weight[i] modulo 2^32. Codes are below 4096 and weights below 2810, so each product and
// pair of products fits a signed 32-bit lane.
uint32_t HashCodes(const uint16_t* codes) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < kBlockPixels; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i));
        const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(kWeights16.w + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(c, w));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return 1u + lanes[0] + lanes[1] + lanes[2] + lanes[3];
#else
    return HashBlockCodes(codes);
#endif
}

// Sums of blue, green and red over the 256 pixels.
void ChannelSums(const uint32_t* words, uint32_t sums[3]) {
#if defined(__SSE2__)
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
#else
    sums[0] = sums[1] = sums[2] = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        sums[0] += words[i] & 0xFF;
        sums[1] += (words[i] >> 8) & 0xFF;
        sums[2] += (words[i] >> 16) & 0xFF;
    }
#endif
}

// The codes of one pixel row of 16. A row of one colour (most rows of a screen) is one lookup; any other row looks
// every pixel up without branching on its neighbours, since antialiased text changes colour too often for a
// branch per pixel to be guessed right.
void RowCodes(const uint32_t* words, const uint16_t* table, uint16_t* out) {
#if defined(__SSE2__)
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
    const __m128i red = _mm_set1_epi32(0x7F << 14), green = _mm_set1_epi32(0x7F << 7), blue = _mm_set1_epi32(0x7F);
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
#else
    for (int x = 0; x < kBlockSize; ++x)
        out[x] = table[ColourCoder::IndexOf(words[x])];
#endif
}

void ScanBlock(const CPixel* topLeft, int stride, const uint16_t* table, uint16_t* codes, BlockScan& s) {
    for (int y = 0; y < kBlockSize; ++y) {
        uint32_t* words = s.words + y * kBlockSize;
        std::memcpy(words, topLeft + size_t(y) * size_t(stride), kBlockSize * sizeof(uint32_t));
        RowCodes(words, table, codes + y * kBlockSize);
    }
    s.hash = HashCodes(codes);
}

// Horizontally adjacent pixel pairs within the block's rows whose codes differ, 0..240.
int CountEdges(const uint16_t* codes) {
#if defined(__SSE2__)
    // Per row, lanes of the left half compare pixels 0..7 with 1..8 and the right half 8..14 with 9..15; the right
    // half's last lane would pair pixel 15 with nothing and is masked off.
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
#else
    int edges = 0;
    for (int y = 0; y < kBlockSize; ++y) {
        const uint16_t* c = codes + y * kBlockSize;
        for (int x = 1; x < kBlockSize; ++x)
            edges += c[x] != c[x - 1];
    }
    return edges;
#endif
}

// Index of the first pixel whose colour differs from `first` in the upper seven bits of a channel; 256 for none.
int FirstOtherColour(const uint32_t* words, uint32_t first) {
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(int(kColourMask));
    const __m128i f = _mm_set1_epi32(int(first));
    for (int i = 0; i < kBlockPixels; i += 4) {
        const __m128i m = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(words + i)), mask);
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m, f)));
        if (same != 0xF)
            return i + __builtin_ctz(unsigned(~same) & 0xF);
    }
    return kBlockPixels;
#else
    int i = 0;
    while (i < kBlockPixels && (words[i] & kColourMask) == first)
        ++i;
    return i;
#endif
}

// Whether any pixel differs in that sense from both colours. Pixels before the second colour's first pixel all
// equal the first colour, so the whole block can be looked at.
bool HasThirdColour(const uint32_t* words, uint32_t first, uint32_t second) {
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(int(kColourMask));
    const __m128i f = _mm_set1_epi32(int(first)), g = _mm_set1_epi32(int(second));
    __m128i known = _mm_set1_epi32(-1);
    for (int i = 0; i < kBlockPixels; i += 4) {
        const __m128i m = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(words + i)), mask);
        known = _mm_and_si128(known, _mm_or_si128(_mm_cmpeq_epi32(m, f), _mm_cmpeq_epi32(m, g)));
    }
    return _mm_movemask_epi8(known) != 0xFFFF;
#else
    uint32_t third = 0;
    for (int j = 0; j < kBlockPixels; ++j) {
        const uint32_t m = words[j] & kColourMask;
        third |= uint32_t(m != first) & uint32_t(m != second);
    }
    return third != 0;
#endif
}

struct ColourAnalysis {
    int distinct = 1; // counted up to 3
    int edges = 0;    // horizontally adjacent pixel pairs with different codes, 0..240
    uint32_t first = 0;
    uint32_t second = 0;
};

ColourAnalysis AnalyseColours(const uint32_t* words, const uint16_t* codes) {
    ColourAnalysis a;
    a.edges = CountEdges(codes);
    // The first pixel is the first colour, the first pixel that differs from it the second; any later pixel that
    // differs from both makes three.
    a.first = words[0];
    const uint32_t first = a.first & kColourMask;
    const int i = FirstOtherColour(words, first);
    if (i == kBlockPixels)
        return a;
    a.second = words[i];
    a.distinct = 2;
    if (HasThirdColour(words, first, a.second & kColourMask))
        a.distinct = 3;
    return a;
}

// Type 1 has only two levels per block: pixels darker than the block's average become black (code 0), the rest
// take the average of the bright pixels.
void TwoLevelConversion(BlockRecord& b, int stride, const uint32_t sums[3], const ColourCoder& coder,
                        uint16_t* codes) {
    const uint32_t average = AverageColour(sums, kBlockPixels);
    const int averageGray = Gray(average);
    uint16_t firstCode = coder.CodeOf(average);
    bool isBright[kBlockPixels];
    uint32_t bright[3] = {0, 0, 0};
    uint32_t brightCount = 0;
    for (int y = 0; y < kBlockSize; ++y) {
        CPixel* row = b.pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < kBlockSize; ++x) {
            const int i = y * kBlockSize + x;
            const uint32_t w = row[x].Word();
            isBright[i] = Gray(w) >= averageGray;
            if (!isBright[i]) {
                row[x] = CPixel::FromWord(kTwoLevelDark);
                codes[i] = 0;
                continue;
            }
            codes[i] = firstCode;
            bright[0] += w & 0xFF;
            bright[1] += (w >> 8) & 0xFF;
            bright[2] += (w >> 16) & 0xFF;
            ++brightCount;
        }
    }
    b.firstColour = average;
    if (brightCount) {
        b.firstColour = AverageColour(bright, brightCount);
        firstCode = coder.CodeOf(b.firstColour);
        for (int i = 0; i < kBlockPixels; ++i)
            if (isBright[i])
                codes[i] = firstCode;
    }
    b.firstCode = firstCode;
    b.secondColour = kTwoLevelDark;
    b.secondCode = 0;
}

// Runs of one code are counted at once: adding one at a time to the same counter would wait on each add.
void AddToHistogram(const uint16_t* codes, FrameStatistics& stats) {
    uint16_t code = codes[0];
    uint32_t run = 0;
    for (int i = 0; i < kBlockPixels; ++i) {
        if (codes[i] != code) {
            stats.histogram[code & 4095] += run;
            code = codes[i];
            run = 0;
        }
        ++run;
    }
    stats.histogram[code & 4095] += run;
}

} // namespace

bool BlockTable::Allocate(int blocks) {
    if (blocks == m_count && m_records)
        return true;
    Release();
    const size_t n = size_t(blocks > 0 ? blocks : 0) + 1;
    m_records.reset(new (std::nothrow) BlockRecord[n]);
    m_codes.reset(new (std::nothrow) uint16_t[n * 256]);
    if (!m_records || !m_codes) {
        Release();
        return false;
    }
    m_count = blocks;
    return true;
}

void BlockTable::Release() {
    m_records.reset();
    m_codes.reset();
    m_count = 0;
}

int EffectiveEdgeThreshold(const ClassifyParameters& p) {
    int threshold = p.edgeThreshold;
    if (p.codingType == kCodingGray && threshold == 110)
        threshold = 100;
    if (!p.keyFrame)
        threshold += 20;
    return threshold;
}

int BlockClassifier::Classify(CTPImage& picture, const ClassifyParameters& params, HashHistory& history,
                              BlockTable& blocks, FrameStatistics& stats) const {
    const ColourCoder* coder = ColourCoder::Instance();
    if (!coder)
        return 0;
    const uint16_t* table = coder->Table();
    const int stride = int(picture.Width());
    const int columns = int(picture.Width()) >> 4;
    const int rows = int(picture.Height()) >> 4;
    const int threshold = EffectiveEdgeThreshold(params);
    const bool photoCoding = params.photoAllowed && params.codingType >= kCodingPalette16;
    // Only the palettes of types 2 and 4 are built from the histogram.
    const bool wantHistogram = params.codingType == kCodingPalette16 || params.codingType == kCodingPalette256;
    stats.Clear();

    for (int r = 0; r < rows; ++r) {
        const bool skipped = !params.keyFrame && params.changeMap && size_t(r) < params.changeMapRows &&
                             params.changeMap[r] == 0;
        for (int c = 0; c < columns; ++c) {
            const int i = r * columns + c;
            BlockRecord& b = blocks[i];
            if (skipped) {
                // Unchanged rows are not read at all: history 0, which leaves the history as it is.
                b.state = HistoryState(0);
                b.hasHash = false;
                ++stats.count[b.state];
                continue;
            }
            b.x = c * kBlockSize;
            b.y = r * kBlockSize;
            b.pixels = picture.GetBuffer(b.x, b.y);
            uint16_t* codes = blocks.Codes(i);
            BlockScan scan;
            ScanBlock(b.pixels, stride, table, codes, scan);
            b.hash = scan.hash;
            b.hasHash = true;

            const int k = history.Lookup(i, b.hash);
            if (k != HashHistory::kNotFound) {
                history.Touch(i, k);
                b.state = HistoryState(k);
                ++stats.count[b.state];
                continue;
            }
            history.Insert(i, b.hash);
            if (c > 0 && blocks[i - 1].hasHash && blocks[i - 1].hash == b.hash) {
                b.state = kStateCopyLeft;
            } else if (r > 0 && blocks[i - columns].hasHash && blocks[i - columns].hash == b.hash) {
                b.state = kStateCopyAbove;
            } else {
                const ColourAnalysis a = AnalyseColours(scan.words, codes);
                if (a.edges > threshold && a.distinct >= 3) {
                    uint32_t sums[3];
                    ChannelSums(scan.words, sums);
                    b.firstColour = AverageColour(sums, kBlockPixels);
                    b.firstCode = coder->CodeOf(b.firstColour);
                    if (photoCoding)
                        b.state = params.codingType == kCodingPalette16 || !params.photoCoder ? kStateMultiColour
                                                                                               : kStatePhoto;
                    else
                        b.state = kStateSolid;
                } else if (a.distinct == 1) {
                    b.state = kStateSolid;
                    b.firstColour = a.first;
                    b.firstCode = codes[0];
                } else if (a.distinct == 2) {
                    const uint16_t firstCode = codes[0];
                    const uint16_t secondCode = coder->CodeOf(a.second);
                    if (firstCode == secondCode) {
                        b.state = kStateSolid;
                        b.firstColour = a.first;
                        b.firstCode = firstCode;
                    } else {
                        b.state = kStateTwoColour;
                        // The brighter colour is first; on equal gray the colour found second is.
                        const bool firstIsBrighter = Gray(a.first) > Gray(a.second);
                        b.firstColour = firstIsBrighter ? a.first : a.second;
                        b.secondColour = firstIsBrighter ? a.second : a.first;
                        b.firstCode = firstIsBrighter ? firstCode : secondCode;
                        b.secondCode = firstIsBrighter ? secondCode : firstCode;
                    }
                } else if (params.codingType == kCodingGray) {
                    uint32_t sums[3];
                    ChannelSums(scan.words, sums);
                    TwoLevelConversion(b, stride, sums, *coder, codes);
                    b.state = kStateTwoColour;
                } else {
                    b.state = kStateMultiColour;
                }
                if (b.state <= kStateMultiColour && wantHistogram)
                    AddToHistogram(codes, stats);
            }
            ++stats.count[b.state];
        }
    }

    // A handful of photo blocks in a delta frame costs more as a photo section than as pixels.
    if (!params.keyFrame && stats.count[kStatePhoto] > 0 && stats.count[kStatePhoto] < 6) {
        for (int i = 0; i < rows * columns; ++i) {
            if (blocks[i].state != kStatePhoto)
                continue;
            blocks[i].state = kStateMultiColour;
            if (wantHistogram)
                AddToHistogram(blocks.Codes(i), stats);
        }
        stats.count[kStateMultiColour] += stats.count[kStatePhoto];
        stats.count[kStatePhoto] = 0;
    }
    return 1;
}

} // namespace scv2
