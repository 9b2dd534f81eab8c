#pragma once
// The palette section of coding types 2 and 4.
//
// Type 2: exactly 24 bytes, not compressed: 16 colour codes as 12-bit symbols in pairs,
//   byte 0 = A & 0xFF, byte 1 = (A >> 8) << 4 | (B & 15), byte 2 = B >> 4.
// Type 4 (and any other type that carries one): a zlib stream of 256 colour codes as differences from the
// previous code, the first from 0. A difference 0..254 is one byte; a larger d is floor((d - 1) / 254) bytes
// 255 (each worth 254) and one byte with the rest (1..254); a negative one (only past the used entries) is
// its low eight bits. The running total of a valid palette never exceeds 4096.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scv2 {

constexpr size_t kPalette16Bytes = 24;
constexpr int kPalette16Entries = 16;
constexpr int kPalette256Entries = 256;
// The 256-entry palette's difference stream is inflated into at most this many bytes.
constexpr size_t kPalette256MaxBytes = 512;
constexpr int kPaletteTotalLimit = 4096;

using Palette = std::array<uint16_t, kPalette256Entries>;

// The 16 codes of a type-2 palette; bytes past `length` count as 0.
std::array<uint16_t, kPalette16Entries> ReadPalette16(const uint8_t* bytes, size_t length);
void WritePalette16(const std::array<uint16_t, kPalette16Entries>& codes, uint8_t* out24);

// Sums the difference bytes into 256 codes; bytes past `length` count as 0. False when the running total
// exceeds kPaletteTotalLimit (then `out` is untouched).
bool DecodePaletteDifferences(const uint8_t* bytes, size_t length, Palette& out);
// The uncompressed difference bytes for the first `usedEntries` codes (increasing), the rest written as
// differences of 0. Writing the meaningless tail as zeros matters: the low byte of a negative difference can
// be 255, which a decoder reads as an escape worth 254 and which could push the total past 4096.
std::vector<uint8_t> EncodePaletteDifferences(const Palette& codes, int usedEntries);

} // namespace scv2
