/*
 * Converts sixteen pixels one by one through Rgb565 and lists that version with the SSE2 one for
 * run-time choice.
 */
#include "common/codec/Rgb565Symbols.h"

namespace scv2 {

void Rgb565RowScalar(const CPixel* pixels, uint16_t out[16]) {
    for (int x = 0; x < 16; ++x)
        out[x] = uint16_t(Rgb565(pixels[x].Word()));
}

const KernelVersions<Rgb565RowFunction> kRgb565RowVersions{.scalar = Rgb565RowScalar,
                                                           .sse2 = ORVANE_X86_KERNEL(Rgb565RowSse2)};

} // namespace scv2
