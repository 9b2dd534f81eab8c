#include "common/codec/ColourSymbols.h"

namespace scv2 {
namespace {

uint8_t Clamp255(int v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

CPixel ColourCodeTable::ComputeEntry(unsigned code) {
    const int y = int((code >> 6) & 63) * 4;
    int cb = ColourClassValue((code >> 3) & 7);
    int cr = ColourClassValue(code & 7);
    // Class 0 on both axes is the encoder's "no colour": a true gray.
    if (cb == 4 && cr == 4)
        cb = cr = 0;
    // Arithmetic right shifts of possibly negative sums, as the encoder's inverse assumes.
    const int red = (1024 * y + 1436 * cr) >> 10;
    const int green = (1024 * y - 352 * cb - 731 * cr) >> 10;
    const int blue = (1024 * y + 1812 * cb) >> 10;
    return CPixel{Clamp255(blue), Clamp255(green), Clamp255(red), 255};
}

ColourCodeTable::ColourCodeTable() {
    for (unsigned k = 0; k < kColourCodeCount; ++k)
        m_pixels[k] = ComputeEntry(k);
}

} // namespace scv2
