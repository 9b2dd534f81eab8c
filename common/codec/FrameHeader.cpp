/*
 * Converts the 36-byte frame header between its byte layout and FrameHeader, and turns its section
 * sizes into offsets. Reading and writing go field by field with the same fixed byte positions, so
 * struct padding never reaches the stream. A position changed in one of the two has to change in
 * the other.
 */
#include "common/codec/FrameHeader.h"

#include "common/codec/ByteOrder.h"

#include <cstring>

namespace scv2 {

bool ReadFrameHeader(const uint8_t* bytes, size_t length, FrameHeader& out) {
    if (bytes == nullptr || length < kFrameHeaderSize)
        return false;
    FrameHeader h;
    std::memcpy(h.magic, bytes, 4);
    h.version = bytes[4];
    h.deltaFlag = bytes[5];
    h.width = LoadLe16(bytes + 6);
    h.height = LoadLe16(bytes + 8);
    h.codingType = bytes[10];
    h.quality = bytes[11];
    h.paletteSize = LoadLe16(bytes + 12);
    h.blockMapSize = LoadLe16(bytes + 14);
    h.firstColourSize = LoadLe16(bytes + 16);
    h.secondColourSize = LoadLe16(bytes + 18);
    h.patternSize = LoadLe32(bytes + 20);
    h.pixelSize = LoadLe32(bytes + 24);
    h.photoSize = LoadLe32(bytes + 28);
    h.reserved = LoadLe32(bytes + 32);
    out = h;
    return true;
}

void WriteFrameHeader(const FrameHeader& h, uint8_t* out) {
    std::memcpy(out, h.magic, 4);
    out[4] = h.version;
    out[5] = h.deltaFlag;
    StoreLe16(out + 6, h.width);
    StoreLe16(out + 8, h.height);
    out[10] = h.codingType;
    out[11] = h.quality;
    StoreLe16(out + 12, h.paletteSize);
    StoreLe16(out + 14, h.blockMapSize);
    StoreLe16(out + 16, h.firstColourSize);
    StoreLe16(out + 18, h.secondColourSize);
    StoreLe32(out + 20, h.patternSize);
    StoreLe32(out + 24, h.pixelSize);
    StoreLe32(out + 28, h.photoSize);
    StoreLe32(out + 32, h.reserved);
}

FrameSectionOffsets SectionOffsets(const FrameHeader& h) {
    FrameSectionOffsets o;
    o.blockMap = kFrameHeaderSize;
    // The sums run in 64 bits because each starts from a uint64_t offset. With blockMapSize 100
    // and paletteSize 32, palette is 136 and firstColour 168. A section of size 0 shares its
    // offset with the next one, so only the size tells that it is absent.
    o.palette = o.blockMap + h.blockMapSize;
    o.firstColour = o.palette + h.paletteSize;
    o.secondColour = o.firstColour + h.firstColourSize;
    o.pattern = o.secondColour + h.secondColourSize;
    o.pixels = o.pattern + h.patternSize;
    o.photo = o.pixels + h.pixelSize;
    o.end = o.photo + h.photoSize;
    return o;
}

} // namespace scv2
