#pragma once
// Tables of the photo blocks: the JPEG zigzag order, the JPEG base quantisation tables and the quantisers
// made from a frame's quality byte.

#include <array>
#include <cstdint>

namespace scv2 {

// kZigzagToNatural[z] = row * 8 + column of the coefficient at zigzag position z (ITU-T T.81 Figure A.6).
extern const std::array<uint8_t, 64> kZigzagToNatural;
// The inverse: kNaturalToZigzag[row * 8 + column] = zigzag position.
extern const std::array<uint8_t, 64> kNaturalToZigzag;

// ITU-T T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance), row by row.
extern const std::array<uint8_t, 64> kJpegLuminanceBase;
extern const std::array<uint8_t, 64> kJpegChrominanceBase;

// Scale factor from the quality byte: 5000 for q <= 0, 0 above 100, (100 - q) * 2 from 50, 5000 / q below.
int QualityScale(int quality);

// Q[i] = (s * base[i] + 50) / 1000 clamped to 1..255. The coefficient at zigzag position z uses Q[z], entry z
// of the table in its stored row-by-row order, not the entry of the coefficient's own row and column.
using Quantiser = std::array<uint16_t, 64>;
Quantiser BuildQuantiser(int quality, const std::array<uint8_t, 64>& base);

// The DC coefficient is sent as F(0,0) / 16 in one byte, whatever the quality.
constexpr int kDcQuantiser = 16;

} // namespace scv2
