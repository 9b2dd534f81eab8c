#pragma once
// Integer inverse DCT of one 8 x 8 block: the slow integer method of the IJG JPEG library (13-bit constants),
// a column pass descaled by (x + 4096) >> 13 and a row pass descaled by (x + 32768) >> 16. No level shift and
// no clamping to 0..255: a flat block with F(0,0) = 8a gives samples a.
//
// Arithmetic is 64-bit like libjpeg's JLONG on LP64, so no coefficient a frame can carry overflows; samples
// are only bounded to +-32767 so that the colour conversion after it stays within int.

#include <cstdint>

namespace scv2 {

// `coefficients` in natural order (row * 8 + column), dequantised; `samples` row by row.
void InverseDct8x8(const int32_t coefficients[64], int32_t samples[64]);

} // namespace scv2
