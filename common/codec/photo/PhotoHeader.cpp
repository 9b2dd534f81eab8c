/*
 * Converts the photo section's fixed header between little-endian bytes and a PhotoHeader. Reader
 * and writer use the same literal offsets and must change together: the two 28-byte count fields
 * start at 12 and 40, so the last ends exactly at 68.
 */
#include "common/codec/photo/PhotoHeader.h"

#include "common/codec/ByteOrder.h"

#include <cstring>

namespace scv2 {

bool ReadPhotoHeader(const uint8_t* bytes, size_t length, PhotoHeader& out) {
    if (bytes == nullptr || length < kPhotoHeaderSize)
        return false;
    PhotoHeader h;
    h.lumaDcSize = LoadLe16(bytes);
    h.chromaDcSize = LoadLe16(bytes + 2);
    h.lumaBitsLength = LoadLe32(bytes + 4);
    h.chromaBitsLength = LoadLe32(bytes + 8);
    std::memcpy(h.lumaCounts.data(), bytes + 12, kLengthCountBytes);
    std::memcpy(h.chromaCounts.data(), bytes + 40, kLengthCountBytes);
    out = h;
    return true;
}

void WritePhotoHeader(const PhotoHeader& h, uint8_t* out) {
    StoreLe16(out, h.lumaDcSize);
    StoreLe16(out + 2, h.chromaDcSize);
    StoreLe32(out + 4, h.lumaBitsLength);
    StoreLe32(out + 8, h.chromaBitsLength);
    std::memcpy(out + 12, h.lumaCounts.data(), kLengthCountBytes);
    std::memcpy(out + 40, h.chromaCounts.data(), kLengthCountBytes);
}

// The sum can reach 27 * 255 = 6885 whatever the section's real size, so PhotoDecoder::parse
// checks it against the section before using the list.
size_t CodeListLength(const std::array<uint8_t, kLengthCountBytes>& counts) {
    if (counts[0] != 0)
        return 0;
    size_t n = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length)
        n += counts[length];
    return n;
}

} // namespace scv2
