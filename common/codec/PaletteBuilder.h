#pragma once
// Palettes of coding types 2 (16 colour codes) and 4 (256 colour codes), built from the frame's colour-code
// histogram, and the map from every colour code to the palette index that stands for it.
//
// Palette section, type 2: 24 raw bytes, the 16 codes as 12-bit symbols in pairs.
// Palette section, type 4 (before compression): the 256 codes as differences from the previous one (the first from
// 0); d = 0..254 is one byte, larger d is (d - 1) / 254 bytes 255 then one byte with the rest (1..254); a negative
// difference is its low eight bits. The used entries come first in increasing order.

#include "common/codec/ColourSymbols.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scv2 {

struct EncoderPalette {
    bool present = false;
    int size = 0;  // 16 or 256 entries
    int used = 0;  // entries that name a colour; the rest repeat a used code
    std::array<uint16_t, 256> codes{};
    std::array<uint8_t, 4096> indexOfCode{}; // colour code -> palette index

    void Forget() { *this = EncoderPalette{}; }
};

using CodeHistogram = std::array<uint32_t, 4096>;

// 256 entries: the codes seen more often than T, T the smallest count for which fewer than 256 codes exceed it.
void Build256EntryPalette(const CodeHistogram& histogram, const ColourCodeTable& colours, EncoderPalette& out);
// 16 entries chosen from 256 coarse bins in four groups.
void Build16EntryPalette(const CodeHistogram& histogram, const ColourCodeTable& colours, EncoderPalette& out);

// Index of the palette colour nearest to `code` by 4|dG| + 2|dR| + |dB|; the first of equal distance wins.
int NearestPaletteEntry(const EncoderPalette& palette, unsigned code, const ColourCodeTable& colours);

// Writes the 24-byte type-2 section.
void WritePalette16Section(const EncoderPalette& palette, uint8_t out[24]);
// Writes the uncompressed type-4 difference bytes into `out` (room for kPaletteDifferenceMaxBytes) and returns the count.
constexpr size_t kPaletteDifferenceMaxBytes = 512;
size_t WritePalette256Differences(const EncoderPalette& palette, uint8_t* out);

} // namespace scv2
