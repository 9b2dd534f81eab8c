#include "common/codec/BlockClassifier.h"

#include "common/codec/BlockState.h"
#include "common/codec/ColourCoder.h"
#include "common/codec/FrameHeader.h"

#include <cstring>
#include <new>

namespace scv2 {
namespace {

constexpr uint32_t kTwoLevelDark = 0xFF000000u;

int Gray(uint32_t w) {
    return CPixel::FromWord(w).GetGray2();
}

// n must not be zero. The sums come in blue, green, red order and each quotient, rounded down,
// fits its byte: 25600, 51200 and 256 over 256 pixels give 100, 200 and 1, so 0x01C864. The top
// byte stays 0.
uint32_t AverageColour(const uint32_t sums[3], uint32_t n) {
    return (sums[0] / n) | (sums[1] / n) << 8 | (sums[2] / n) << 16;
}

// Type 1 has only two levels per block: pixels darker than the block's average become black (code 0), the rest
// take the average of the bright pixels.
void TwoLevelConversion(BlockRecord& b, int stride, const uint32_t sums[3], const ColourCoder& coder, uint16_t* codes) {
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
    // The loop adds a run only when the code changes, so the last run is added here; a block of
    // one code adds all 256 at this point.
    stats.histogram[code & 4095] += run;
}

} // namespace

bool BlockTable::Allocate(int blocks) {
    if (blocks == m_count && m_records)
        return true;
    // Freed before the new arrays are made, so two tables never exist at once; a failed call
    // therefore leaves the table empty.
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
    // Given 110, type 1 gets 100 in a key frame and 120 in a delta frame, the other types 110 and
    // 130. Only exactly 110 is lowered: type 1 with 111 keeps 111 in a key frame.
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
    const BlockAnalysisKernels& kernels = *m_kernels;
    const int stride = int(picture.Width());
    const int columns = int(picture.Width()) >> 4;
    const int rows = int(picture.Height()) >> 4;
    const int threshold = EffectiveEdgeThreshold(params);
    const bool photoCoding = params.photoAllowed && params.codingType >= kCodingPalette16;
    // Only the palettes of types 2 and 4 are built from the histogram.
    const bool wantHistogram = params.codingType == kCodingPalette16 || params.codingType == kCodingPalette256;
    stats.Clear();

    for (int r = 0; r < rows; ++r) {
        const bool skipped =
            !params.keyFrame && params.changeMap && size_t(r) < params.changeMapRows && params.changeMap[r] == 0;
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
            kernels.scan(b.pixels, stride, table, codes, scan);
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
                const ColourAnalysis a = kernels.analyseColours(scan.words, codes);
                if (a.edges > threshold && a.distinct >= 3) {
                    uint32_t sums[3];
                    kernels.channelSums(scan.words, sums);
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
                    kernels.channelSums(scan.words, sums);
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
