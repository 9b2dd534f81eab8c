#pragma once
// The 68-byte header at the start of a frame's photo section.
//
//  byte 0        2        4                 8                 12                      40 68
//      +--------+--------+-----------------+-----------------+-----------------------+-----------------------+
//      | lumaDC | chrDC  | luma bits length| chroma bits len | luma length counts    | chroma length counts |
//      +--------+--------+-----------------+-----------------+-----------------------+-----------------------+
//
// lumaDC / chrDC: sizes of the zlib-compressed DC byte streams. The bit lengths are byte counts of the
// coefficient bit streams; a chroma length of 0 means the frame carries no chrominance. A length-count field
// has 28 bytes: byte L (1..27) = number of codes of length L; byte 0 = 1 only when the class uses a single
// symbol (end-of-block), which then takes no bits and has no code list.
//
// After the header: luma DC stream, chroma DC stream, luma code list, chroma code list, luma bits, chroma
// bits.

#include <array>
#include <cstddef>
#include <cstdint>

namespace scv2 {

constexpr size_t kPhotoHeaderSize = 68;
constexpr int kMaxCodeLength = 27;
constexpr int kLengthCountBytes = 28;

struct PhotoHeader {
    uint16_t lumaDcSize = 0;
    uint16_t chromaDcSize = 0;
    uint32_t lumaBitsLength = 0;
    uint32_t chromaBitsLength = 0;
    std::array<uint8_t, kLengthCountBytes> lumaCounts{};
    std::array<uint8_t, kLengthCountBytes> chromaCounts{};

    bool hasChroma() const { return chromaBitsLength > 0; }
};

// False (and `out` untouched) when fewer than 68 bytes are given.
bool ReadPhotoHeader(const uint8_t* bytes, size_t length, PhotoHeader& out);
// Writes exactly kPhotoHeaderSize bytes.
void WritePhotoHeader(const PhotoHeader& header, uint8_t* out);

// Symbols in the code list described by a length-count field: 0 in the single-symbol case (byte 0 nonzero),
// otherwise the sum of bytes 1..27.
size_t CodeListLength(const std::array<uint8_t, kLengthCountBytes>& counts);

} // namespace scv2
