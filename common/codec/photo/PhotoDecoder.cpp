#include "common/codec/photo/PhotoDecoder.h"

#include "common/codec/photo/PhotoHeader.h"
#include "common/codec/photo/SizeClass.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scv2 {
namespace {

// Clears a coefficient block. A memset of unknown alignment becomes a `rep stos` here, whose start-up costs
// more than the 256 bytes; sixteen vector stores do not.
void ZeroCoefficients(int32_t natural[64]) {
#if defined(__SSE2__)
    // Written out: the compiler turns a loop of them back into the memset.
    __m128i* v = reinterpret_cast<__m128i*>(natural);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(v + 0, zero);
    _mm_storeu_si128(v + 1, zero);
    _mm_storeu_si128(v + 2, zero);
    _mm_storeu_si128(v + 3, zero);
    _mm_storeu_si128(v + 4, zero);
    _mm_storeu_si128(v + 5, zero);
    _mm_storeu_si128(v + 6, zero);
    _mm_storeu_si128(v + 7, zero);
    _mm_storeu_si128(v + 8, zero);
    _mm_storeu_si128(v + 9, zero);
    _mm_storeu_si128(v + 10, zero);
    _mm_storeu_si128(v + 11, zero);
    _mm_storeu_si128(v + 12, zero);
    _mm_storeu_si128(v + 13, zero);
    _mm_storeu_si128(v + 14, zero);
    _mm_storeu_si128(v + 15, zero);
#else
    std::memset(natural, 0, 64 * sizeof(int32_t));
#endif
}

// Takes one decoded symbol (run << 4 | size) whose code is the first `codeLength` bits of `window`, the reader's
// next 32 bits: skips the code and its value bits, places the value `run` zeros on from position `z` and moves `z`
// past it. False at the end of the block: symbol 0, or a run that reaches past position 63.
inline __attribute__((always_inline)) bool TakeSymbol(unsigned s, int codeLength, uint32_t window,
                                                      CoefficientBitReader& bits, const Quantiser& q,
                                                      int32_t natural[64], int& z) {
    const int run = int(s >> 4), size = int(s & 15);
    if (s == 0 || z + run >= 64) {
        bits.skip(codeLength);
        return false;
    }
    z += run;
    if (size == 0) {
        bits.skip(codeLength); // (15, 0): fifteen zeros
        return true;
    }
    uint32_t d;
    if (codeLength + size <= 32) {
        d = (window << codeLength) >> (32 - size);
        bits.skip(codeLength + size);
    } else {
        bits.skip(codeLength);
        d = bits.read(size);
    }
    natural[kZigzagToNatural[z]] = CoefficientOfBits(d, size) * int32_t(q[z]);
    ++z;
    return true;
}

// A section part [offset, offset + size) that must lie inside the section.
bool Fits(uint64_t offset, uint64_t size, uint64_t sectionSize) {
    return offset + size <= sectionSize;
}

} // namespace

PhotoDecoder::PhotoDecoder(Path path)
    : m_reference(path == Path::Reference), m_inverseDct(path == Path::Fast ? InverseDct() : InverseDct8x8),
      m_pixels(path == Path::Fast ? PhotoPixels() : PhotoPixelsScalar) {}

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
    m_lumaCode.makeSingleSymbol();
    m_chromaCode.makeSingleSymbol();
    m_lumaBits = CoefficientBitReader();
    m_chromaBits = CoefficientBitReader();
}

bool PhotoDecoder::parse(const uint8_t* section, size_t size, size_t blockCount) {
    clear();
    PhotoHeader h;
    if (!ReadPhotoHeader(section, size, h))
        return false;
    m_chroma = h.hasChroma();

    uint64_t offset = kPhotoHeaderSize;
    // Four luminance DC bytes per photo block, two chrominance ones: never more than the grid can hold.
    if (!Fits(offset, h.lumaDcSize, size) ||
        !InflateSection(section + offset, h.lumaDcSize, std::max<uint64_t>(kDcScratchBytes, 4 * blockCount + 1),
                        m_lumaDc.bytes))
        return false;
    offset += h.lumaDcSize;
    if (m_chroma) {
        if (!Fits(offset, h.chromaDcSize, size) ||
            !InflateSection(section + offset, h.chromaDcSize, std::max<uint64_t>(kDcScratchBytes, 2 * blockCount + 1),
                            m_chromaDc.bytes))
            return false;
        offset += h.chromaDcSize;
    }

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

void PhotoDecoder::ReadCoefficients(unsigned dcByte, const PrefixCode& code, CoefficientBitReader& stream,
                                    const Quantiser& q, int32_t natural[64]) {
    ZeroCoefficients(natural);
    natural[0] = int32_t(dcByte) * kDcQuantiser;
    if (code.isSingleSymbol())
        return; // every symbol is end-of-block and takes no bits
    // A local copy keeps the reader in registers: the stores into `natural` could otherwise alias it.
    CoefficientBitReader bits = stream;
    int z = 1;
    for (;;) {
        const uint32_t window = bits.peek(32);
        const PrefixCode::Lookup e = code.lookup(bits.buffered(PrefixCode::kLookupBits));
        if (e.value != 0) [[likely]] {
            // The common case: one or two short codes with their value bits, decoded when the table was
            // built. Without a second value the entry's second store writes a 0 at the next position, which
            // is 0 anyway; both stay below 64 or the first is taken alone.
            const int run = e.symbol >> 4;
            if (z + run + 1 + (e.second & 15) < 64) [[likely]] {
                z += run;
                natural[kZigzagToNatural[z]] = e.value * int32_t(q[z]);
                z += 1 + (e.second & 15);
                natural[kZigzagToNatural[z]] = e.secondValue * int32_t(q[z]);
                z += e.second >> 4;
                bits.skip(e.pairSkip);
                continue;
            }
            z += run;
            if (z >= 64) {
                bits.skip(e.codeLength());
                break;
            }
            natural[kZigzagToNatural[z]] = e.value * int32_t(q[z]);
            bits.skip(e.skip);
            ++z;
            continue;
        }
        int codeLength = e.skip;
        unsigned s = e.symbol;
        if (codeLength == 0)
            s = code.decodeWindow(window, codeLength);
        if (!TakeSymbol(s, codeLength, window, bits, q, natural, z))
            break;
    }
    stream = bits;
}

void PhotoDecoder::ReadCoefficientsReference(unsigned dcByte, const PrefixCode& code, CoefficientBitReader& bits,
                                             const Quantiser& q, int32_t natural[64]) {
    std::memset(natural, 0, 64 * sizeof(int32_t));
    natural[0] = int32_t(dcByte) * kDcQuantiser;
    int z = 1;
    for (;;) {
        const uint32_t window = bits.peek(32);
        int codeLength = 0;
        const unsigned s = code.decodeWindowPlain(window, codeLength);
        if (!TakeSymbol(s, codeLength, window, bits, q, natural, z))
            break;
    }
}

void PhotoDecoder::decodeSamples(DcList& dc, const PrefixCode& code, CoefficientBitReader& bits, const Quantiser& q,
                                 int32_t samples[64]) {
    alignas(32) int32_t coefficients[64];
    // A branch rather than a pointer, so that the fast reader is inlined here.
    if (m_reference)
        ReadCoefficientsReference(dc.next(), code, bits, q, coefficients);
    else
        ReadCoefficients(dc.next(), code, bits, q, coefficients);
    m_inverseDct(coefficients, samples);
}

void PhotoDecoder::decodeBlock(CPixel* dst, size_t stride) {
    alignas(32) PhotoSamples8x8 s;
    for (auto& block : s.luma)
        decodeSamples(m_lumaDc, m_lumaCode, m_lumaBits, m_lumaQ, block);
    if (m_chroma) {
        decodeSamples(m_chromaDc, m_chromaCode, m_chromaBits, m_chromaQ, s.cb);
        decodeSamples(m_chromaDc, m_chromaCode, m_chromaBits, m_chromaQ, s.cr);
    } else {
        std::fill(s.cb, s.cb + 64, 128);
        std::fill(s.cr, s.cr + 64, 128);
    }
    m_pixels(s, dst, stride);
}

} // namespace scv2
