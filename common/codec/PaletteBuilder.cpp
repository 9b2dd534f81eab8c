#include "common/codec/PaletteBuilder.h"

#include <algorithm>
#include <cstdlib>

namespace scv2 {
namespace {

int Distance(CPixel a, CPixel b) {
    return 4 * std::abs(int(a.green) - int(b.green)) + 2 * std::abs(int(a.red) - int(b.red)) +
           std::abs(int(a.blue) - int(b.blue));
}

// Maps every one of the 4096 codes to its nearest used entry. Codes that did not occur in this frame may occur in
// later frames that reuse the palette, so they get their nearest colour too rather than entry 0.
void MapAllCodes(EncoderPalette& p, const ColourCodeTable& colours) {
    for (unsigned code = 0; code < 4096; ++code)
        p.indexOfCode[code] = uint8_t(NearestPaletteEntry(p, code, colours));
    for (int i = 0; i < p.used; ++i)
        p.indexOfCode[p.codes[size_t(i)]] = uint8_t(i);
}

void FillUnused(EncoderPalette& p) {
    const uint16_t filler = p.used ? p.codes[size_t(p.used - 1)] : 0;
    for (int i = p.used; i < p.size; ++i)
        p.codes[size_t(i)] = filler;
}

// Number of entries with a count above t.
template <size_t N> int CountAbove(const std::array<uint32_t, N>& counts, uint32_t t) {
    int n = 0;
    for (uint32_t c : counts)
        n += c > t;
    return n;
}

} // namespace

int NearestPaletteEntry(const EncoderPalette& palette, unsigned code, const ColourCodeTable& colours) {
    const CPixel target = colours[code];
    int best = 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < palette.used; ++i) {
        const int d = Distance(target, colours[palette.codes[size_t(i)]]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void Build256EntryPalette(const CodeHistogram& histogram, const ColourCodeTable& colours, EncoderPalette& out) {
    out = EncoderPalette{};
    out.present = true;
    out.size = 256;
    // The smallest T with fewer than 256 codes above it. T = 0 when fewer than 256 codes occur at all, so a
    // frame with few colours keeps every one of them.
    uint32_t threshold = 0;
    if (CountAbove(histogram, 0) >= 256) {
        uint32_t low = 0;                                                      // too many codes above
        uint32_t high = *std::max_element(histogram.begin(), histogram.end()); // none above
        while (high - low > 1) {
            const uint32_t mid = low + (high - low) / 2;
            if (CountAbove(histogram, mid) < 256)
                high = mid;
            else
                low = mid;
        }
        threshold = high;
    }
    for (unsigned code = 0; code < 4096; ++code)
        if (histogram[code] > threshold)
            out.codes[size_t(out.used++)] = uint16_t(code);
    FillUnused(out);
    MapAllCodes(out, colours);
}

void Build16EntryPalette(const CodeHistogram& histogram, const ColourCodeTable& colours, EncoderPalette& out) {
    out = EncoderPalette{};
    out.present = true;
    out.size = 16;
    // Coarse bins: sign and upper magnitude bit of each class, top four luminance bits.
    std::array<uint32_t, 256> bins{};
    for (unsigned code = 0; code < 4096; ++code)
        bins[(code >> 1 & 3) | (code >> 4 & 3) << 2 | (code >> 8) << 4] += histogram[code];

    constexpr unsigned kGroups[4] = {0, 1, 8, 9};
    constexpr uint16_t kClassOfBits[4] = {0, 3, 5, 7};
    int remaining = 16;
    for (int g = 0; g < 4; ++g) {
        const int quota = remaining / (4 - g);
        // The group's most frequent bins; equal counts go to the lower bin.
        std::array<uint16_t, 64> members{};
        int memberCount = 0;
        for (unsigned bin = 0; bin < 256; ++bin)
            if ((bin & 9) == kGroups[g] && bins[bin] > 0)
                members[size_t(memberCount++)] = uint16_t(bin);
        std::stable_sort(members.begin(), members.begin() + memberCount,
                         [&](uint16_t a, uint16_t b) { return bins[a] > bins[b]; });
        const int take = std::min(quota, memberCount);
        std::sort(members.begin(), members.begin() + take);
        for (int i = 0; i < take; ++i) {
            const unsigned bin = members[size_t(i)];
            unsigned luminance = (bin >> 4) << 2;
            if (bin >= 144)
                luminance += 3;
            out.codes[size_t(out.used++)] =
                uint16_t(luminance << 6 | kClassOfBits[(bin >> 2) & 3] << 3 | kClassOfBits[bin & 3]);
        }
        remaining -= take;
    }
    FillUnused(out);
    MapAllCodes(out, colours);
}

} // namespace scv2
