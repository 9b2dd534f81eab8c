#pragma once
// The 36-byte header in front of every SCV2 frame, and where its sections lie.
//
//  byte  0      4    5    6         8         10   11   12        14        16        18
//       +------+----+----+---------+---------+----+----+---------+---------+---------+---------+
//       |"SCV2"|ver |dlt | width   | height  |type|qual| palette | blockmap| colour1 | colour2 |
//       +------+----+----+---------+---------+----+----+---------+---------+---------+---------+
//  byte 20                 24                  28                  32                  36
//       +-----------------+-------------------+-------------------+-------------------+
//       | pattern         | pixels            | photo             | reserved (0)      |
//       +-----------------+-------------------+-------------------+-------------------+
//
// All numbers little-endian. ver = 21; dlt = 0 key frame, 1 delta frame; type = coding type 1..6; qual =
// photo quality 1..100. The sizes are section byte counts (0 = absent). The sections follow the header
// without gaps in the order block map, palette, first colour, second colour, pattern, pixels, photo (not the
// field order). An encoder ends the frame with 4 zero bytes after the last section; a decoder never needs the
// frame's length.

#include <cstddef>
#include <cstdint>

namespace scv2 {

constexpr size_t kFrameHeaderSize = 36;
constexpr size_t kFrameTrailerSize = 4;
constexpr uint8_t kFrameMagic[4] = {'S', 'C', 'V', '2'};
constexpr uint8_t kFrameVersion = 21;
constexpr uint8_t kKeyFrame = 0;
constexpr uint8_t kDeltaFrame = 1;

// Blocks are 16 x 16 pixels; a right or bottom remainder is not coded.
constexpr int kBlockSize = 16;
constexpr int kBlockPixels = kBlockSize * kBlockSize;

// Coding types: what a colour symbol means and whether photo blocks exist.
enum CodingType : uint8_t {
    kCodingGray = 1,       // 4-bit gray level, no photo blocks
    kCodingPalette16 = 2,  // 4-bit index into a 16-entry palette, no photo blocks
    kCodingGrayPhoto = 3,  // 4-bit gray level, photo blocks of luminance only
    kCodingPalette256 = 4, // 8-bit index into a 256-entry palette
    kCodingColourCode = 5, // 12-bit colour code
    kCodingRgb565 = 6,     // 16-bit RGB 5-6-5; what the presenter sends
};
constexpr bool IsValidCodingType(unsigned t) {
    return t >= kCodingGray && t <= kCodingRgb565;
}

struct FrameHeader {
    uint8_t magic[4] = {'S', 'C', 'V', '2'};
    uint8_t version = kFrameVersion;
    uint8_t deltaFlag = kKeyFrame;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t codingType = kCodingRgb565;
    uint8_t quality = 95;
    uint16_t paletteSize = 0;
    uint16_t blockMapSize = 0;
    uint16_t firstColourSize = 0;
    uint16_t secondColourSize = 0;
    uint32_t patternSize = 0;
    uint32_t pixelSize = 0;
    uint32_t photoSize = 0;
    uint32_t reserved = 0;

    bool isKeyFrame() const { return deltaFlag == kKeyFrame; }
    int blockColumns() const { return width >> 4; }
    int blockRows() const { return height >> 4; }
    int blockCount() const { return blockColumns() * blockRows(); }
};

// Fills `out` from the first 36 bytes; false (and `out` untouched) when fewer are given. Checks nothing else:
// the decoder decides what it accepts.
bool ReadFrameHeader(const uint8_t* bytes, size_t length, FrameHeader& out);
// Writes exactly kFrameHeaderSize bytes.
void WriteFrameHeader(const FrameHeader& header, uint8_t* out);

// Byte offsets of the sections from the start of the frame, in frame order. 64-bit so that no header can make
// them wrap; `end` is where the last section ends (the trailer starts there).
struct FrameSectionOffsets {
    uint64_t blockMap;
    uint64_t palette;
    uint64_t firstColour;
    uint64_t secondColour;
    uint64_t pattern;
    uint64_t pixels;
    uint64_t photo;
    uint64_t end;
};
FrameSectionOffsets SectionOffsets(const FrameHeader& header);

} // namespace scv2
