/*
 * Decodes the photo section of a frame into 16 x 16 pixel blocks. parse cuts the section into DC
 * lists, prefix codes and coefficient bit streams, and each decodeBlock call takes the next share
 * of them, so blocks must be asked for in the order they were coded. Coefficients are dequantised,
 * inverse transformed and converted to pixels. setQuality supplies the quantisers separately and
 * has to run before the first block; clear drops the parsed state but keeps them.
 */
#include "common/codec/PhotoDecoder.h"

#include "common/codec/InverseDct.h"
#include "common/codec/PhotoHeader.h"

#include <algorithm>
#include <cstring>

namespace scv2 {
namespace {

int32_t Clamp255(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// A section part [offset, offset + size) that must lie inside the section.
bool Fits(uint64_t offset, uint64_t size, uint64_t sectionSize) {
    return offset + size <= sectionSize;
}

} // namespace

// Entry 0 of both tables goes unused here, because ReadCoefficients scales the DC byte by
// kDcQuantiser.
void PhotoDecoder::setQuality(int quality) {
    m_lumaQ = BuildQuantiser(quality, kJpegLuminanceBase);
    m_chromaQ = BuildQuantiser(quality, kJpegChrominanceBase);
}

void PhotoDecoder::clear() {
    m_chroma = false;
    m_lumaDc.bytes.empty();
    m_lumaDc.pos = 0;
    m_chromaDc.bytes.empty();
    m_chromaDc.pos = 0;
    // With the single-symbol code a block ends at once and takes no bits, leaving just its DC
    // term.
    m_lumaCode.makeSingleSymbol();
    m_chromaCode.makeSingleSymbol();
    m_lumaBits = CoefficientBitReader();
    m_chromaBits = CoefficientBitReader();
}

// Parts follow each other without gaps: luminance DC, chrominance DC, both code lists, then both
// bit streams. Each is checked against the section before it is used. A false return can leave
// earlier parts set up, so the caller clears the state.
bool PhotoDecoder::parse(const uint8_t* section, size_t size, size_t blockCount) {
    clear();
    PhotoHeader h;
    if (!ReadPhotoHeader(section, size, h))
        return false;
    m_chroma = h.hasChroma();

    uint64_t offset = kPhotoHeaderSize;
    // Four luminance DC bytes per photo block, two chrominance ones: never more than the grid can hold.
    if (!Fits(offset, h.lumaDcSize, size) ||
        !InflateSection(section + offset, h.lumaDcSize,
                        std::max<uint64_t>(kDcScratchBytes, 4 * blockCount + 1), m_lumaDc.bytes))
        return false;
    offset += h.lumaDcSize;
    if (m_chroma) {
        if (!Fits(offset, h.chromaDcSize, size) ||
            !InflateSection(section + offset, h.chromaDcSize,
                            std::max<uint64_t>(kDcScratchBytes, 2 * blockCount + 1), m_chromaDc.bytes))
            return false;
        offset += h.chromaDcSize;
    }

    // The list has no length field of its own; its size follows from the counts in the header.
    const size_t lumaListLength = CodeListLength(h.lumaCounts);
    if (!Fits(offset, lumaListLength, size))
        return false;
    const uint8_t* lumaList = section + offset;
    offset += lumaListLength;
    const uint8_t* chromaList = nullptr;
    if (m_chroma) {
        const size_t chromaListLength = CodeListLength(h.chromaCounts);
        if (!Fits(offset, chromaListLength, size))
            return false;
        chromaList = section + offset;
        offset += chromaListLength;
    }

    // A nonzero count of zero-length codes means the single-symbol case, which clear has already
    // set up.
    if (h.lumaCounts[0] == 0 && !m_lumaCode.build(h.lumaCounts, lumaList))
        return false;
    if (m_chroma && h.chromaCounts[0] == 0 && !m_chromaCode.build(h.chromaCounts, chromaList))
        return false;

    if (!Fits(offset, h.lumaBitsLength, size))
        return false;
    m_lumaBits = CoefficientBitReader(section + offset, h.lumaBitsLength);
    offset += h.lumaBitsLength;
    if (m_chroma) {
        if (!Fits(offset, h.chromaBitsLength, size))
            return false;
        m_chromaBits = CoefficientBitReader(section + offset, h.chromaBitsLength);
    }
    return true;
}

void PhotoDecoder::ReadCoefficients(unsigned dcByte, const PrefixCode& code, CoefficientBitReader& bits,
                                    const Quantiser& q, int32_t natural[64]) {
    std::memset(natural, 0, 64 * sizeof(int32_t));
    // A DC byte of 64 becomes 1024, which the inverse transform turns into a flat block of 128.
    natural[0] = int32_t(dcByte) * kDcQuantiser;
    int z = 1;
    for (;;) {
        // One look at the next 32 bits serves the code and, when they fit (codes up to 17 bits), the value
        // bits.
        const uint32_t window = bits.peek(32);
        int codeLength = 0;
        const unsigned s = code.decodeWindow(window, codeLength);
        const int run = int(s >> 4), size = int(s & 15);
        // A run past position 63 also ends the block, and its value bits stay unread. After a
        // value at position 63, z is 64 and one more code is still consumed here, so a full block
        // needs a closing code too.
        if (s == 0 || z + run >= 64) {
            bits.skip(codeLength);
            break;
        }
        z += run;
        // z moves by the run alone, so (15, 0) at z = 1 leads to 16. Going on here also keeps size
        // 0 away from the shifts below.
        if (size == 0) {
            bits.skip(codeLength); // (15, 0): fifteen zeros
            continue;
        }
        uint32_t d;
        if (codeLength + size <= 32) {
            // The left shift drops the code bits and the right shift leaves the value bits at the
            // bottom.
            d = (window << codeLength) >> (32 - size);
            bits.skip(codeLength + size);
        } else {
            bits.skip(codeLength);
            d = bits.read(size);
        }
        // The first value bit is the sign: set = -d, clear = d + 2^(size - 1).
        const int v = (d >> (size - 1)) & 1 ? -int(d) : int(d) + (1 << (size - 1));
        // The quantiser is indexed in zigzag order, the output in natural order.
        natural[kZigzagToNatural[z]] = v * int32_t(q[z]);
        ++z;
    }
}

void PhotoDecoder::decodeSamples(DcList& dc, const PrefixCode& code, CoefficientBitReader& bits,
                                 const Quantiser& q, int32_t samples[64]) {
    int32_t coefficients[64];
    ReadCoefficients(dc.next(), code, bits, q, coefficients);
    InverseDct8x8(coefficients, samples);
}

// Writes 16 rows of 16 pixels at dst, with stride counted in pixels.
void PhotoDecoder::decodeBlock(CPixel* dst, size_t stride) {
    int32_t luma[4][64];
    int32_t cb[64], cr[64];
    for (auto& block : luma)
        decodeSamples(m_lumaDc, m_lumaCode, m_lumaBits, m_lumaQ, block);
    if (m_chroma) {
        // Cb and Cr share one DC list and one bit stream, so Cb has to be read first.
        decodeSamples(m_chromaDc, m_chromaCode, m_chromaBits, m_chromaQ, cb);
        decodeSamples(m_chromaDc, m_chromaCode, m_chromaBits, m_chromaQ, cr);
    } else {
        // 128 is neutral: the chrominance terms cancel the constants below (1814 * 128 = 232192),
        // leaving red, green and blue equal to Y.
        std::fill(cb, cb + 64, 128);
        std::fill(cr, cr + 64, 128);
    }
    for (int y = 0; y < 16; ++y) {
        // One pixel row as straight arrays (chrominance repeated for each pixel pair), so the arithmetic
        // below runs on whole vectors.
        int32_t Y[16], Cb[16], Cr[16];
        // The four luminance blocks lie left to right, top to bottom: row 10 comes from row 2 of
        // blocks 2 and 3.
        std::memcpy(Y, luma[(y >> 3) * 2] + (y & 7) * 8, 8 * sizeof(int32_t));
        std::memcpy(Y + 8, luma[(y >> 3) * 2 + 1] + (y & 7) * 8, 8 * sizeof(int32_t));
        for (int x = 0; x < 16; ++x) {
            Cb[x] = cb[(y >> 1) * 8 + (x >> 1)];
            Cr[x] = cr[(y >> 1) * 8 + (x >> 1)];
        }
        uint32_t words[16];
        for (int x = 0; x < 16; ++x) {
            // Factors are scaled by 1024. The transform does not limit samples to 0..255, so each
            // result is clamped before it is packed into its byte.
            const uint32_t blue = Clamp255((1024 * Y[x] + 1814 * Cb[x] - 232192) >> 10);
            const uint32_t green = Clamp255((1024 * Y[x] - 352 * Cb[x] - 714 * Cr[x] + 136448) >> 10);
            const uint32_t red = Clamp255((1024 * Y[x] + 1436 * Cr[x] - 183808) >> 10);
            words[x] = blue | green << 8 | red << 16 | 0xFF000000u;
        }
        std::memcpy(static_cast<void*>(dst + size_t(y) * stride), words, sizeof words);
    }
}

} // namespace scv2
