/*
 * Holds the coefficient order and base quantisers of the photo coding, and scales a base table to
 * a frame's quality.
 */
#include "common/codec/photo/PhotoTables.h"

namespace scv2 {

const std::array<uint8_t, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Inverts the table above, which must stay a permutation or entries would be left at 0. Position 2
// maps to natural 8, so entry 8 is 2.
const std::array<uint8_t, 64> kNaturalToZigzag = [] {
    std::array<uint8_t, 64> inverse{};
    for (int z = 0; z < 64; ++z)
        inverse[kZigzagToNatural[z]] = uint8_t(z);
    return inverse;
}();

const std::array<uint8_t, 64> kJpegLuminanceBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  //
    12, 12, 14, 19, 26,  58,  60,  55,  //
    14, 13, 16, 24, 40,  57,  69,  56,  //
    14, 17, 22, 29, 51,  87,  80,  62,  //
    18, 22, 37, 56, 68,  109, 103, 77,  //
    24, 35, 55, 64, 81,  104, 113, 92,  //
    49, 64, 78, 87, 103, 121, 120, 101, //
    72, 92, 95, 98, 112, 100, 103, 99,
};

const std::array<uint8_t, 64> kJpegChrominanceBase = {
    17, 18, 24, 47, 99, 99, 99, 99, //
    18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, //
    47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99,
};

// Lower quality gives a larger scale. The branches meet near 50: 49 gives 102, 50 gives 100, and
// 100 gives 0.
int QualityScale(int quality) {
    if (quality <= 0)
        return 5000;
    if (quality > 100)
        return 0;
    if (quality >= 50)
        return (100 - quality) * 2;
    return 5000 / quality;
}

// Entry i comes from base[i]; the order is unchanged, and users index the result by zigzag
// position. Base 61 gives 30550 / 1000 = 30 at quality 10, and 305 clamped to 255 at quality 1. At
// quality 100 each entry is raised from 0 to 1, so no built entry is zero.
Quantiser BuildQuantiser(int quality, const std::array<uint8_t, 64>& base) {
    const int s = QualityScale(quality);
    Quantiser q{};
    for (int i = 0; i < 64; ++i) {
        const int v = (s * base[i] + 50) / 1000;
        q[i] = uint16_t(v < 1 ? 1 : v > 255 ? 255 : v);
    }
    return q;
}

} // namespace scv2
