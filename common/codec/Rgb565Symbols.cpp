#include "common/codec/Rgb565Symbols.h"

namespace scv2 {

void Rgb565RowScalar(const CPixel* pixels, uint16_t out[16]) {
    for (int x = 0; x < 16; ++x)
        out[x] = uint16_t(Rgb565(pixels[x].Word()));
}

Rgb565RowFunction Rgb565RowFor(SimdLevel level) {
#if defined(__x86_64__)
    if (UsableSimdLevel(level) >= SimdLevel::Sse2)
        return Rgb565RowSse2;
#endif
    (void)level;
    return Rgb565RowScalar;
}

Rgb565RowFunction Rgb565Row() {
    static const Rgb565RowFunction chosen = Rgb565RowFor(ActiveSimdLevel());
    return chosen;
}

} // namespace scv2
