#pragma once
// Colour symbols of the six coding types and the pixels they stand for (decoder direction).
//
// 12-bit colour code:  bit 11..6 = Y >> 2,  bit 5..3 = blue-difference class,  bit 2..0 = red-difference
// class. A class is 3 bits: bit 2 = negative, bits 1..0 pick the magnitude 4, 16, 32 or 64.

#include "common/image/CPixel.h"

#include <array>
#include <cstdint>

namespace scv2 {

constexpr int kColourCodeCount = 4096;
// A 256-entry palette may name this value for entries past the used ones; a pixel that refers to it is an
// error.
constexpr uint16_t kInvalidColourCode = 4096;

// Bits per colour symbol for a coding type: 4 (types 1, 2, 3), 8 (4), 12 (5), 16 (6); 0 for an unknown type.
constexpr int ColourSymbolBits(unsigned codingType) {
    switch (codingType) {
    case 1:
    case 2:
    case 3:
        return 4;
    case 4:
        return 8;
    case 5:
        return 12;
    case 6:
        return 16;
    default:
        return 0;
    }
}

// Signed value of a 3-bit chrominance class: +-4, +-16, +-32, +-64.
constexpr int ColourClassValue(unsigned cls) {
    constexpr int kMagnitude[4] = {4, 16, 32, 64};
    const int m = kMagnitude[cls & 3];
    return (cls & 4) ? -m : m;
}

// Gray level 0..15 (types 1, 3): each channel s * 16, fourth byte 255.
inline CPixel GraySymbolToPixel(unsigned s) {
    const uint8_t v = uint8_t((s & 15) << 4);
    return CPixel{v, v, v, 255};
}

// RGB 5-6-5 (type 6): the low bits stay 0, fourth byte 0.
inline CPixel Rgb565ToPixel(unsigned s) {
    return CPixel{uint8_t((s & 31) << 3), uint8_t(((s >> 5) & 63) << 2), uint8_t(((s >> 11) & 31) << 3), 0};
}

// The pixel of every 12-bit colour code (blue, green, red, 255). 16 KiB; build once and share read-only.
class ColourCodeTable {
public:
    ColourCodeTable();
    CPixel operator[](unsigned code) const { return m_pixels[code & (kColourCodeCount - 1)]; }
    const CPixel* data() const { return m_pixels.data(); }
    static CPixel ComputeEntry(unsigned code);

private:
    std::array<CPixel, kColourCodeCount> m_pixels;
};

} // namespace scv2
