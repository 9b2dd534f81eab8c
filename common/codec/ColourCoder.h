#pragma once
// Encoder direction of the 12-bit colour code: colour -> code.
//
//   Y = (601 G + 306 R + 117 B) >> 10
//   code = (Y >> 2) << 6 | class((B - Y) * 579 >> 10) << 3 | class((R - Y) * 730 >> 10)
//   class(x): magnitude 0 for |x| <= 9, 1 for <= 23, 2 for <= 48, 3 above; plus 4 when x < 0
//
// Pixels are coded through a 2^21-entry table indexed by the upper seven bits of each channel, so the lowest bit
// of every channel is ignored and a pixel costs one lookup. The table (4 MiB) is built once per process on first
// use and shared read-only by every encoder.

#include "common/image/CPixel.h"

#include <cstdint>
#include <memory>

namespace scv2 {

// The code of an exact colour, computed from the formula (no table).
uint16_t ComputeColourCode(int red, int green, int blue);

class ColourCoder {
public:
    // The shared table, or null when it could not be allocated.
    static const ColourCoder* Instance();

    // Index of a pixel word 0xAARRGGBB: (R >> 1) << 14 | (G >> 1) << 7 | (B >> 1).
    static uint32_t IndexOf(uint32_t word) {
        return ((word >> 3) & (0x7Fu << 14)) | ((word >> 2) & (0x7Fu << 7)) | ((word >> 1) & 0x7Fu);
    }
    uint16_t CodeOf(uint32_t word) const { return m_codes[IndexOf(word)]; }
    uint16_t CodeOf(CPixel p) const { return CodeOf(p.Word()); }
    const uint16_t* Table() const { return m_codes.get(); }

    explicit ColourCoder(std::unique_ptr<uint16_t[]> codes) : m_codes(std::move(codes)) {}

private:
    std::unique_ptr<uint16_t[]> m_codes;
};

} // namespace scv2
