#pragma once
// Fixed-point constants shared by the forward DCT versions: cosine factors scaled by 2^13 and rounded, and the
// descaling of each pass. Only the transform files include this.

#include <cstdint>

namespace scv2::dct {

constexpr int kConstBits = 13;
// Guard bits kept between the row pass and the column pass.
constexpr int kPass1Bits = 2;
// The plain LLM transform yields 8 F(u, v); the column pass drops those 3 bits as well.
constexpr int kOutputBits = 3;
// Samples are level-shifted by 128 inside the transform so every intermediate fits 16 bits; 8 * 128 goes back
// onto F(0, 0).
constexpr int kLevelShift = 128;
constexpr int kDcLevel = 8 * kLevelShift;

constexpr int32_t kFix0_298631336 = 2446;
constexpr int32_t kFix0_390180644 = 3196;
constexpr int32_t kFix0_541196100 = 4433;
constexpr int32_t kFix0_765366865 = 6270;
constexpr int32_t kFix0_899976223 = 7373;
constexpr int32_t kFix1_175875602 = 9633;
constexpr int32_t kFix1_501321110 = 12299;
constexpr int32_t kFix1_847759065 = 15137;
constexpr int32_t kFix1_961570560 = 16069;
constexpr int32_t kFix2_053119869 = 16819;
constexpr int32_t kFix2_562915447 = 20995;
constexpr int32_t kFix3_072711026 = 25172;

constexpr int kPass1Shift = kConstBits - kPass1Bits;               // products of the row pass
constexpr int kPass2Shift = kConstBits + kPass1Bits + kOutputBits; // products of the column pass
constexpr int kPass2DcShift = kPass1Bits + kOutputBits;            // the multiplier-free outputs 0 and 4

} // namespace scv2::dct
