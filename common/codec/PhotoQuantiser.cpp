/*
 * Prepares per-position rounding terms and reciprocals once per quantiser, so that QuantiseBlock
 * can quantise each coefficient without a division, except for DC.
 */
#include "common/codec/PhotoQuantiser.h"

#include "common/codec/SizeClass.h"

namespace scv2 {

PhotoQuantiser PhotoQuantiser::From(const Quantiser& quantiser) {
    PhotoQuantiser p;
    p.q = quantiser;
    for (int z = 0; z < 64; ++z) {
        // A zero entry counts as 1, which avoids dividing by zero.
        const uint32_t d = quantiser[z] == 0 ? 1 : quantiser[z];
        p.half[z] = uint16_t(d / 2);
        // Rounding up matters: for Q = 3 and F = 8, (8 + 1) * 349526 >> 20 is 3, while 349525
        // would give 2.
        p.reciprocal[z] = ((uint32_t(1) << kReciprocalBits) + d - 1) / d;
    }
    return p;
}

PhotoQuantiser PhotoQuantiser::Luminance(int quality) {
    Quantiser q = BuildQuantiser(quality, kJpegLuminanceBase);
    q[0] = kDcQuantiser;
    return From(q);
}

PhotoQuantiser PhotoQuantiser::Chrominance(int quality) {
    return From(BuildQuantiser(quality, kJpegChrominanceBase));
}

void QuantiseBlock(const int16_t* natural, const PhotoQuantiser& quantiser, int16_t* zigzag) {
    // DC is truncated toward zero and ignores entry 0 of the quantiser.
    zigzag[0] = int16_t(natural[0] / kDcQuantiser);
    for (int z = 1; z < 64; ++z) {
        // A transform of 8-bit samples stays far below the clamp; it only keeps the product in 32 bits.
        const int f = ClampCoefficient(natural[kZigzagToNatural[z]]);
        // Working on the magnitude rounds both signs alike: -8 with Q = 3 gives -3.
        const uint32_t magnitude = uint32_t(f < 0 ? -f : f) + quantiser.half[z];
        const int v = int((magnitude * quantiser.reciprocal[z]) >> PhotoQuantiser::kReciprocalBits);
        zigzag[z] = int16_t(f < 0 ? -v : v);
    }
}

} // namespace scv2
