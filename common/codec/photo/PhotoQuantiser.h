#pragma once
// Quantisation of one transformed 8 x 8 block into the values the photo coder sends:
//   DC: F(0, 0) / 16 truncated (its low eight bits are sent);
//   AC at zigzag position z = 1..63: F / Q[z] rounded half away from zero, i.e. (F + Q/2) / Q for F >= 1 and
//   -((Q/2 - F) / Q) for F < 1, with Q[z] the entry z of the quantiser in its stored order.
// The values stay in the coefficients' natural order (the pair former reads them in zigzag order); which of them
// are nonzero comes back as a mask in zigzag order. The division is a multiplication by a 20-bit reciprocal,
// exact for every dividend up to 4111.

#include "common/codec/CpuFeatures.h"
#include "common/codec/photo/PhotoTables.h"

#include <array>
#include <cstdint>

namespace scv2 {

struct PhotoQuantiser {
    Quantiser q{};                         // as built from the quality (luminance entry 0 = 16)
    std::array<uint16_t, 64> half{};       // Q / 2, by zigzag position
    std::array<uint32_t, 64> reciprocal{}; // ceil(2^20 / Q), by zigzag position
    // The same by the coefficient's natural position (the quantiser of zigzag position z sits at
    // kZigzagToNatural[z]), the reciprocal split into 16-bit halves for the vector version.
    std::array<uint16_t, 64> naturalHalf{};
    std::array<uint16_t, 64> naturalMulHigh{};
    std::array<uint16_t, 64> naturalMulLow{};

    static constexpr int kReciprocalBits = 20;

    static PhotoQuantiser From(const Quantiser& quantiser);
    // The luminance and chrominance quantisers of a frame of quality q'.
    static PhotoQuantiser Luminance(int quality);
    static PhotoQuantiser Chrominance(int quality);
};

// coefficients: 64 transformed values, natural order (ForwardDct). quantised: the 64 values to send, natural
// order, each within +-2047, index 0 the DC value. Returns bit z set for each nonzero AC value at zigzag
// position z (bit 0 always clear). The scalar version is the reference; SSE2 and AVX2 give the same values.
using QuantiseBlockFunction = uint64_t (*)(const int16_t* coefficients, const PhotoQuantiser& quantiser,
                                           int16_t* quantised);
uint64_t QuantiseBlockScalar(const int16_t* coefficients, const PhotoQuantiser& quantiser, int16_t* quantised);
uint64_t QuantiseBlockSse2(const int16_t* coefficients, const PhotoQuantiser& quantiser, int16_t* quantised);
uint64_t QuantiseBlockAvx2(const int16_t* coefficients, const PhotoQuantiser& quantiser, int16_t* quantised);

// The fastest version at most `level` (AVX2, SSE2, scalar); the one for the active level, chosen once.
extern const KernelVersions<QuantiseBlockFunction> kQuantiseBlockVersions;
inline QuantiseBlockFunction QuantiseBlockFor(SimdLevel level) {
    return ChooseKernel(level, kQuantiseBlockVersions);
}
inline QuantiseBlockFunction QuantiseBlock() {
    return ActiveKernel<QuantiseBlockFor>();
}

// Turns a mask over natural positions into the same mask over zigzag positions.
uint64_t NaturalToZigzagMask(uint64_t natural);

} // namespace scv2
