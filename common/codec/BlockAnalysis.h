#pragma once
// The per-block pixel work of the block classifier, in a scalar version (the reference) and an SSE2 version that
// gives the same results: the colour code of every pixel, the hash of the codes, how many colours a block has and
// how many horizontal edges, and its channel sums.
//
// Each version supplies six primitives (RowCodes, HashCodes, CountEdges, FirstOtherColour, HasThirdColour,
// ChannelSums) as static members of one struct; the steps built from them are written once here.

#include "common/codec/CpuFeatures.h"
#include "common/codec/FrameHeader.h"
#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scv2 {

constexpr uint32_t kColourMask = 0xFEFEFEu; // colours that differ only in the lowest bits count as one

// Codes and hash of one block in one pass over its pixels; the pixels are also gathered into one contiguous array
// for the colour analysis.
struct BlockScan {
    uint32_t hash = 1;
    alignas(16) uint32_t words[kBlockPixels];
};

struct ColourAnalysis {
    int distinct = 1; // counted up to 3
    int edges = 0;    // horizontally adjacent pixel pairs with different codes, 0..240
    uint32_t first = 0;
    uint32_t second = 0;
};

struct BlockAnalysisKernels {
    // Copies the block at `topLeft` (rows `stride` pixels apart) into s.words, writes the 256 colour codes looked
    // up in `table` (ColourCoder::Table) and their hash.
    void (*scan)(const CPixel* topLeft, int stride, const uint16_t* table, uint16_t* codes, BlockScan& s);
    ColourAnalysis (*analyseColours)(const uint32_t* words, const uint16_t* codes);
    // Sums of blue, green and red over the 256 pixels.
    void (*channelSums)(const uint32_t* words, uint32_t sums[3]);
};

extern const BlockAnalysisKernels kBlockAnalysisScalar;
#if defined(__x86_64__)
extern const BlockAnalysisKernels kBlockAnalysisSse2;
#endif

// The fastest version at most `level` (SSE2, scalar); the one for the active level, chosen once.
extern const KernelVersions<const BlockAnalysisKernels*> kBlockAnalysisVersions;
inline const BlockAnalysisKernels& BlockAnalysisFor(SimdLevel level) {
    return *ChooseKernel(level, kBlockAnalysisVersions);
}
inline const BlockAnalysisKernels* BlockAnalysisVersion(SimdLevel level) {
    return &BlockAnalysisFor(level);
}
inline const BlockAnalysisKernels& BlockAnalysis() {
    return *ActiveKernel<BlockAnalysisVersion>();
}

namespace block_analysis {

template <class Ops>
void ScanBlock(const CPixel* topLeft, int stride, const uint16_t* table, uint16_t* codes, BlockScan& s) {
    for (int y = 0; y < kBlockSize; ++y) {
        uint32_t* words = s.words + y * kBlockSize;
        std::memcpy(words, topLeft + size_t(y) * size_t(stride), kBlockSize * sizeof(uint32_t));
        Ops::RowCodes(words, table, codes + y * kBlockSize);
    }
    s.hash = Ops::HashCodes(codes);
}

template <class Ops> ColourAnalysis AnalyseColours(const uint32_t* words, const uint16_t* codes) {
    ColourAnalysis a;
    a.edges = Ops::CountEdges(codes);
    // The first pixel is the first colour, the first pixel that differs from it the second; any later pixel that
    // differs from both makes three.
    a.first = words[0];
    const uint32_t first = a.first & kColourMask;
    const int i = Ops::FirstOtherColour(words, first);
    if (i == kBlockPixels)
        return a;
    a.second = words[i];
    a.distinct = 2;
    if (Ops::HasThirdColour(words, first, a.second & kColourMask))
        a.distinct = 3;
    return a;
}

template <class Ops> constexpr BlockAnalysisKernels KernelsOf() {
    return BlockAnalysisKernels{ScanBlock<Ops>, AnalyseColours<Ops>, Ops::ChannelSums};
}

} // namespace block_analysis
} // namespace scv2
