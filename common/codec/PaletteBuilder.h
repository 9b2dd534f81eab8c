#pragma once
// Palettes of coding types 2 (16 colour codes) and 4 (256 colour codes), built from the frame's colour-code
// histogram, and the map from every colour code to the palette index that stands for it. The palette sections
// themselves are written by PaletteCoding.h.

#include "common/codec/ColourSymbols.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scv2 {

struct EncoderPalette {
    bool present = false;
    int size = 0; // 16 or 256 entries
    int used = 0; // entries that name a colour; the rest repeat a used code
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

} // namespace scv2
