#pragma once
// The system's 32-bit pixel: blue, green, red and a fourth byte that the codec ignores and the gray and edge
// operations use as scratch. Read as a little-endian word it is 0xAARRGGBB, like a 32-bit DIB.

#include <cstdint>
#include <cstdlib>

struct CPixel {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;

    int operator==(const CPixel& o) const { return blue == o.blue && green == o.green && red == o.red; }
    int operator!=(const CPixel& o) const { return !(*this == o); }
    // Sum of absolute channel differences; alpha is ignored.
    int operator-(const CPixel& o) const {
        return std::abs(int(blue) - int(o.blue)) + std::abs(int(green) - int(o.green)) +
               std::abs(int(red) - int(o.red));
    }
    CPixel& operator+=(int n) {
        blue = Clamp(int(blue) + n);
        green = Clamp(int(green) + n);
        red = Clamp(int(red) + n);
        return *this;
    }
    CPixel& operator-=(int n) {
        blue = Clamp(int(blue) - n);
        green = Clamp(int(green) - n);
        red = Clamp(int(red) - n);
        return *this;
    }
    // The one gray formula of the system: (B + 6G + 3R) / 10, truncating. GetGray also keeps it in alpha.
    uint8_t GetGray() {
        alpha = GetGray2();
        return alpha;
    }
    uint8_t GetGray2() const { return uint8_t((blue + 6 * green + 3 * red) / 10); }

    uint32_t Word() const {
        return uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16 | uint32_t(alpha) << 24;
    }
    static CPixel FromWord(uint32_t w) {
        return CPixel{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    }

private:
    static uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
};
static_assert(sizeof(CPixel) == 4);
