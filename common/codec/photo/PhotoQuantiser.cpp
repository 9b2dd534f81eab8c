/*
 * Prepares per-quality tables that replace division by a multiplication and a shift, and quantises
 * transformed blocks with them. Quantiser entries are indexed by zigzag position while
 * coefficients stay in natural order, so the tables are kept in both orders. The scalar routine
 * builds its nonzero mask directly in zigzag order; NaturalToZigzagMask converts a mask gathered
 * in natural order.
 */
#include "common/codec/photo/PhotoQuantiser.h"

#include "common/codec/photo/SizeClass.h"

#include <cstddef>

namespace scv2 {
namespace {

// For each group of four natural positions and each pattern of them: the zigzag bits of that pattern.
struct MaskTable {
    uint64_t bits[16][16];
    MaskTable() {
        for (int group = 0; group < 16; ++group)
            for (int pattern = 0; pattern < 16; ++pattern) {
                uint64_t z = 0;
                for (int i = 0; i < 4; ++i)
                    if (pattern & (1 << i))
                        z |= uint64_t(1) << kNaturalToZigzag[size_t(4 * group + i)];
                bits[group][pattern] = z;
            }
    }
};

const MaskTable& Masks() {
    static const MaskTable table; // built on first use: kNaturalToZigzag lives in another file's initialiser
    return table;
}

} // namespace

// A zero entry counts as 1 here, which avoids dividing by zero, though `q` keeps the zero. The
// reciprocal needs up to 21 bits, hence the two halves: Q = 3 gives 349526, stored as high 5 and
// low 21846.
PhotoQuantiser PhotoQuantiser::From(const Quantiser& quantiser) {
    PhotoQuantiser p;
    p.q = quantiser;
    for (int z = 0; z < 64; ++z) {
        const uint32_t d = quantiser[size_t(z)] == 0 ? 1 : quantiser[size_t(z)];
        p.half[size_t(z)] = uint16_t(d / 2);
        p.reciprocal[size_t(z)] = ((uint32_t(1) << kReciprocalBits) + d - 1) / d;
        const size_t natural = kZigzagToNatural[size_t(z)];
        p.naturalHalf[natural] = p.half[size_t(z)];
        p.naturalMulHigh[natural] = uint16_t(p.reciprocal[size_t(z)] >> 16);
        p.naturalMulLow[natural] = uint16_t(p.reciprocal[size_t(z)]);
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

// Each group of four bits selects a ready-made zigzag pattern, so 16 lookups replace moving 64
// single bits. Natural bit 8 is pattern 1 of group 2 and comes out as bit 2.
uint64_t NaturalToZigzagMask(uint64_t natural) {
    const MaskTable& t = Masks();
    uint64_t z = 0;
    for (int group = 0; group < 16; ++group)
        z |= t.bits[group][(natural >> (4 * group)) & 15];
    return z;
}

uint64_t QuantiseBlockScalar(const int16_t* coefficients, const PhotoQuantiser& quantiser, int16_t* quantised) {
    quantised[0] = int16_t(coefficients[0] / kDcQuantiser);
    uint64_t nonzero = 0;
    for (int z = 1; z < 64; ++z) {
        const size_t natural = kZigzagToNatural[size_t(z)];
        // A transform of 8-bit samples stays far below the clamp; it only keeps the product in 32 bits.
        const int f = ClampCoefficient(coefficients[natural]);
        const uint32_t magnitude = uint32_t(f < 0 ? -f : f) + quantiser.half[size_t(z)];
        // Rounding the reciprocal up keeps exact quotients from falling one short. For f = -25 and
        // Q = 10, the magnitude is 25 + 5 = 30, and 30 * 104858 >> 20 = 3, so -3 is stored; with
        // 104857 it would be 2.
        const int v = int((magnitude * quantiser.reciprocal[size_t(z)]) >> PhotoQuantiser::kReciprocalBits);
        quantised[natural] = int16_t(f < 0 ? -v : v);
        nonzero |= uint64_t(v != 0) << z;
    }
    return nonzero;
}

const KernelVersions<QuantiseBlockFunction> kQuantiseBlockVersions{.scalar = QuantiseBlockScalar,
                                                                   .sse2 = ORVANE_X86_KERNEL(QuantiseBlockSse2),
                                                                   .avx2 = ORVANE_X86_KERNEL(QuantiseBlockAvx2)};

} // namespace scv2
