#include "common/codec/BlockAnalysis.h"

#include "common/codec/BlockHash.h"
#include "common/codec/ColourCoder.h"

namespace scv2 {
namespace {

struct ScalarOps {
    static uint32_t HashCodes(const uint16_t* codes) { return HashBlockCodes(codes); }

    static void ChannelSums(const uint32_t* words, uint32_t sums[3]) {
        sums[0] = sums[1] = sums[2] = 0;
        for (int i = 0; i < kBlockPixels; ++i) {
            sums[0] += words[i] & 0xFF;
            sums[1] += (words[i] >> 8) & 0xFF;
            sums[2] += (words[i] >> 16) & 0xFF;
        }
    }

    static void RowCodes(const uint32_t* words, const uint16_t* table, uint16_t* out) {
        for (int x = 0; x < kBlockSize; ++x)
            out[x] = table[ColourCoder::IndexOf(words[x])];
    }

    // Horizontally adjacent pixel pairs within the block's rows whose codes differ, 0..240.
    static int CountEdges(const uint16_t* codes) {
        int edges = 0;
        for (int y = 0; y < kBlockSize; ++y) {
            const uint16_t* c = codes + y * kBlockSize;
            for (int x = 1; x < kBlockSize; ++x)
                edges += c[x] != c[x - 1];
        }
        return edges;
    }

    // Index of the first pixel whose colour differs from `first` in the upper seven bits of a channel; 256 for
    // none.
    static int FirstOtherColour(const uint32_t* words, uint32_t first) {
        int i = 0;
        while (i < kBlockPixels && (words[i] & kColourMask) == first)
            ++i;
        return i;
    }

    // Whether any pixel differs in that sense from both colours. Pixels before the second colour's first pixel
    // all equal the first colour, so the whole block can be looked at.
    static bool HasThirdColour(const uint32_t* words, uint32_t first, uint32_t second) {
        uint32_t third = 0;
        for (int j = 0; j < kBlockPixels; ++j) {
            const uint32_t m = words[j] & kColourMask;
            third |= uint32_t(m != first) & uint32_t(m != second);
        }
        return third != 0;
    }
};

} // namespace

const BlockAnalysisKernels kBlockAnalysisScalar = block_analysis::KernelsOf<ScalarOps>();

const KernelVersions<const BlockAnalysisKernels*> kBlockAnalysisVersions{
    .scalar = &kBlockAnalysisScalar, .sse2 = ORVANE_X86_KERNEL(&kBlockAnalysisSse2)};

} // namespace scv2
