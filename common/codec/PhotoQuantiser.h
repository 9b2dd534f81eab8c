#pragma once
// Quantisation of one transformed 8 x 8 block into the values the photo coder sends, in zigzag order:
//   position 0: the DC byte, F(0, 0) / 16 truncated (its low eight bits are sent);
//   position z = 1..63: F / Q[z] rounded half away from zero, i.e. (F + Q/2) / Q for F >= 1 and
//   -((Q/2 - F) / Q) for F < 1, with Q[z] the entry z of the quantiser in its stored order.
// The division is done as a multiplication by a 20-bit reciprocal, exact for every dividend up to 4111.

#include "common/codec/PhotoTables.h"

#include <array>
#include <cstdint>

namespace scv2 {

struct PhotoQuantiser {
    Quantiser q{};                        // as built from the quality (luminance entry 0 = 16)
    std::array<uint16_t, 64> half{};      // Q / 2
    std::array<uint32_t, 64> reciprocal{}; // ceil(2^20 / Q)

    static constexpr int kReciprocalBits = 20;

    static PhotoQuantiser From(const Quantiser& quantiser);
    // The luminance and chrominance quantisers of a frame of quality q'.
    static PhotoQuantiser Luminance(int quality);
    static PhotoQuantiser Chrominance(int quality);
};

// natural: 64 coefficients row by row (ForwardDct). zigzag: the 64 values to send.
void QuantiseBlock(const int16_t* natural, const PhotoQuantiser& quantiser, int16_t* zigzag);

} // namespace scv2
