#pragma once
// What the frame assembly needs of the photo block coder: the JPEG-like coding of the blocks in state 3.
//
// Per frame: SetQuality(q') clears the per-frame data; CodeBlock once per photo block in block order;
// BuildSection once after the last block; Reset drops the per-frame data and the section buffer.

#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

class PhotoBlockCoding {
public:
    virtual ~PhotoBlockCoding() = default;
    // Rebuilds the quantisers for quality q' (1..100) and clears the per-frame lists.
    virtual void SetQuality(int quality) = 0;
    // Adds the DC bytes, coefficient pairs and symbol counts of the 16 x 16 block at `topLeft` (rows
    // `pictureWidth` pixels apart); chrominance is wanted for every coding type but 3.
    virtual void CodeBlock(const CPixel* topLeft, int pictureWidth, bool chrominance) = 0;
    // Builds the photo section and copies it to `out` when it fits `space` bytes. The section's size, or -1 on
    // failure (memory, DC compression, or no room).
    virtual int64_t BuildSection(uint8_t* out, size_t space) = 0;
    virtual void Reset() = 0;
};

// The photo coder the encoders use; null while the system has none, and then photo blocks are not made:
// photographic blocks go out as multi-colour blocks.
std::unique_ptr<PhotoBlockCoding> CreatePhotoBlockCoder();

} // namespace scv2
