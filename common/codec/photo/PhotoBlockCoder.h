#pragma once
// The encoder's coder of photo blocks (state 3). For each photo block of a frame, CodeBlock converts its pixels to
// luminance and subsampled chrominance, transforms and quantises the six (or, without chrominance, four) 8 x 8
// blocks and collects their DC bytes and (run, value) pairs. BuildSection then makes one prefix code per
// component class from the frame's symbol counts and writes the frame's photo section:
//
//   +----------------+---------+-----------+-----------+-------------+-----------+-------------+
//   | header (68 B)  | luma DC | chroma DC | luma code | chroma code | luma bits | chroma bits |
//   |                | (zlib)  | (zlib)    | list      | list        |           |             |
//   +----------------+---------+-----------+-----------+-------------+-----------+-------------+
//
// (PhotoHeader.h draws the header.) The chrominance parts are absent for coding type 3. A bit stream is sent with
// its write position + 1 bytes, one more when its last byte is partly filled, so it always ends in a zero byte.
//
// Use per frame: SetQuality (clears the previous frame's data), CodeBlock for every photo block in block order,
// BuildSection, Reset. One thread at a time.

#include "common/codec/SectionCompressor.h"
#include "common/codec/photo/CoefficientPairs.h"
#include "common/codec/photo/ForwardDct.h"
#include "common/codec/photo/PhotoBlockCoding.h"
#include "common/codec/photo/PhotoQuantiser.h"
#include "common/codec/photo/PhotoSamples.h"
#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>

namespace scv2 {

class PhotoBlockCoder final : public PhotoBlockCoding {
public:
    PhotoBlockCoder();
    // With the sampling, transform and quantisation versions of at most `level`: tests and benchmarks compare
    // the versions.
    explicit PhotoBlockCoder(SimdLevel level);

    // q' of the frame: rebuilds the quantisers and clears the per-frame data.
    void SetQuality(int quality) override;
    // topLeft: the block's top-left pixel in a picture `pictureWidth` pixels wide; withChrominance is false for
    // coding type 3.
    void CodeBlock(const CPixel* topLeft, int pictureWidth, bool withChrominance) override;
    // Writes the photo section of the blocks coded since SetQuality straight to `out` and returns its size; -1
    // when there are no blocks, memory ran out while coding them, a DC stream does not compress into its 16-bit
    // size field, or the section does not fit `spaceLeft` bytes (then nothing usable is in `out`).
    int64_t BuildSection(uint8_t* out, size_t spaceLeft) override;
    // Drops the per-frame data and its memory.
    void Reset() override;

    int Quality() const { return m_quality; }
    const PhotoQuantiser& LumaQuantiser() const { return m_lumaQuantiser; }
    const PhotoQuantiser& ChromaQuantiser() const { return m_chromaQuantiser; }
    const CoefficientPairs& LumaPairs() const { return m_luma; }
    const CoefficientPairs& ChromaPairs() const { return m_chroma; }

private:
    void CodeSamples(const CPixel* topLeft, int pictureWidth, bool withChrominance);

    PhotoBlockSamplesFunction m_samples;
    ForwardDctFunction m_transform;
    QuantiseBlockFunction m_quantise;
    bool m_failed = false;
    int m_quality = 0;
    PhotoQuantiser m_lumaQuantiser;
    PhotoQuantiser m_chromaQuantiser;
    CoefficientPairs m_luma;
    CoefficientPairs m_chroma;
    SectionCompressor m_deflate; // the DC streams
};

} // namespace scv2
