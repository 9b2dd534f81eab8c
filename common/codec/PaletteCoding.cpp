/*
 * Converts palettes between arrays of colour codes and their stored bytes, in two independent
 * reader and writer pairs that share no state. The 16-entry pair packs two 12-bit codes into three
 * bytes; the 256-entry pair turns codes into byte differences and back through a running total.
 */
#include "common/codec/PaletteCoding.h"

namespace scv2 {

std::array<uint16_t, kPalette16Entries> ReadPalette16(const uint8_t* bytes, size_t length) {
    // Zero-filled, so a short input still yields all 16 codes without reading beyond `length`.
    uint8_t raw[kPalette16Bytes] = {};
    for (size_t i = 0; i < kPalette16Bytes && i < length; ++i)
        raw[i] = bytes[i];
    std::array<uint16_t, kPalette16Entries> codes{};
    for (int pair = 0; pair < kPalette16Entries / 2; ++pair) {
        const uint8_t* p = raw + 3 * pair;
        codes[2 * pair] = uint16_t(p[0] | (p[1] >> 4) << 8);
        codes[2 * pair + 1] = uint16_t((p[1] & 15) | p[2] << 4);
    }
    return codes;
}

void WritePalette16(const std::array<uint16_t, kPalette16Entries>& codes, uint8_t* out24) {
    for (int pair = 0; pair < kPalette16Entries / 2; ++pair) {
        const unsigned a = codes[2 * pair] & 0xFFF, b = codes[2 * pair + 1] & 0xFFF;
        uint8_t* p = out24 + 3 * pair;
        p[0] = uint8_t(a);
        // The middle byte holds A's high and B's low four bits: A = 0xABC, B = 0x123 give BC A3
        // 12.
        p[1] = uint8_t((a >> 8) << 4 | (b & 15));
        p[2] = uint8_t(b >> 4);
    }
}

bool DecodePaletteDifferences(const uint8_t* bytes, size_t length, Palette& out) {
    Palette codes{};
    size_t pos = 0;
    int total = 0;
    for (int i = 0; i < kPalette256Entries; ++i) {
        int difference = 0;
        for (;;) {
            // The 0 supplied past the end also terminates an unfinished escape run, and later
            // entries repeat the last total.
            const int b = pos < length ? bytes[pos] : 0;
            ++pos;
            if (b != 255) {
                difference += b;
                break;
            }
            difference += 254;
            // The total only grows, so it can be checked inside a run of escapes: a long run ends here.
            if (total + difference > kPaletteTotalLimit)
                return false;
        }
        total += difference;
        if (total > kPaletteTotalLimit)
            return false;
        codes[i] = uint16_t(total);
    }
    out = codes;
    return true;
}

std::vector<uint8_t> EncodePaletteDifferences(const Palette& codes, int usedEntries) {
    std::vector<uint8_t> bytes;
    bytes.reserve(kPalette256Entries + 32);
    int previous = 0;
    for (int i = 0; i < kPalette256Entries; ++i) {
        const int code = i < usedEntries ? codes[size_t(i)] : previous;
        const int d = code - previous;
        previous = code;
        if (d < 0) {
            bytes.push_back(uint8_t(d & 0xFF));
        } else if (d <= 254) {
            bytes.push_back(uint8_t(d));
        } else {
            // Subtracting 1 keeps the final byte within 1..254, never an escape: d = 508 gives
            // 255, 254 and d = 509 gives 255, 255, 1.
            const int escapes = (d - 1) / 254;
            bytes.insert(bytes.end(), size_t(escapes), uint8_t(255));
            bytes.push_back(uint8_t(d - 254 * escapes));
        }
    }
    return bytes;
}

} // namespace scv2
