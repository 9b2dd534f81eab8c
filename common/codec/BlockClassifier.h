#pragma once
// First stage of encoding: every 16 x 16 block of the picture gets its block state, its colours and its 256 colour
// codes, and the hash history advances exactly as the decoder's pixel history will.
//
// Decision order for a block of a changed row: history hit (16 + k), copy left (5), copy above (6), then the colour
// and edge analysis: photographic (photo 3 / multi-colour 2 / solid of the average), one colour (solid 0), two
// colours (two-colour 1, or solid when their codes agree), three or more (multi-colour 2; two-level for type 1).

#include "common/codec/BlockAnalysis.h"
#include "common/codec/HashHistory.h"
#include "common/image/CTPImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

struct BlockRecord {
    int x = 0;
    int y = 0;
    CPixel* pixels = nullptr;  // top-left pixel in the picture being encoded
    uint32_t firstColour = 0;  // solid colour; brighter colour of a two-colour block; average of a photo block
    uint32_t secondColour = 0; // darker colour of a two-colour block
    uint16_t firstCode = 0;
    uint16_t secondCode = 0;
    uint8_t state = 0;
    bool hasHash = false; // blocks of skipped rows have none and never match a neighbour
    uint32_t hash = 0;
};

// The per-frame block records and their codes (256 per block, rows top to bottom). Kept between frames of one
// size so a steady stream of frames does not allocate.
class BlockTable {
public:
    bool Allocate(int blocks);
    void Release();
    int Count() const { return m_count; }
    BlockRecord& operator[](int i) { return m_records[size_t(i)]; }
    const BlockRecord& operator[](int i) const { return m_records[size_t(i)]; }
    uint16_t* Codes(int i) { return m_codes.get() + size_t(i) * 256; }
    const uint16_t* Codes(int i) const { return m_codes.get() + size_t(i) * 256; }

private:
    std::unique_ptr<BlockRecord[]> m_records;
    std::unique_ptr<uint16_t[]> m_codes;
    int m_count = 0;
};

struct FrameStatistics {
    std::array<uint32_t, 256> count{};      // blocks per state
    std::array<uint32_t, 4096> histogram{}; // colour codes of the blocks in states 0, 1 and 2 (types 2 and 4 only)
    void Clear() {
        count.fill(0);
        histogram.fill(0);
    }
};

struct ClassifyParameters {
    int codingType = 5;
    bool photoAllowed = true;
    bool photoCoder = true; // a photo coder exists; without one photographic blocks are sent pixel by pixel
    bool keyFrame = true;
    int edgeThreshold = 110;
    const uint8_t* changeMap = nullptr; // one byte per block row, 0 = unchanged; may be null
    size_t changeMapRows = 0;           // rows past the end of the map count as changed
};

// The threshold the edge count is compared with: +20 in delta frames; type 1 takes 110 as 100 first.
int EffectiveEdgeThreshold(const ClassifyParameters& p);

class BlockClassifier {
public:
    // With the pixel analysis of the active level, or of at most `level`.
    BlockClassifier() : m_kernels(&BlockAnalysis()) {}
    explicit BlockClassifier(SimdLevel level) : m_kernels(&BlockAnalysisFor(level)) {}

    // Classifies every block of `picture` into `blocks`, which must be allocated for the picture's block grid, and
    // advances `history` (created for that grid). Type 1 two-level blocks are written into the picture. Returns 0
    // when the colour-code table is missing.
    int Classify(CTPImage& picture, const ClassifyParameters& params, HashHistory& history, BlockTable& blocks,
                 FrameStatistics& stats) const;

private:
    const BlockAnalysisKernels* m_kernels;
};

} // namespace scv2
