#pragma once
// Decoder side of a frame's photo blocks (state 3): parses the photo section once per frame, then rebuilds
// each photo block from its six 8 x 8 coefficient blocks (four luminance, blue and red difference).

#include "common/codec/InflatedSection.h"
#include "common/codec/photo/CoefficientBitReader.h"
#include "common/codec/photo/InverseDct.h"
#include "common/codec/photo/PhotoPixels.h"
#include "common/codec/photo/PhotoTables.h"
#include "common/codec/photo/PrefixCode.h"
#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>

namespace scv2 {

class PhotoDecoder {
public:
    // Fast: table-driven symbols and the fastest transform and colour conversion the processor runs.
    // Reference: symbols searched length by length, the scalar transform and conversion. Both give the same
    // pixels for every frame; the reference is there to prove it.
    enum class Path { Fast, Reference };

    explicit PhotoDecoder(Path path = Path::Fast);

    // The DC streams are inflated into at least this many bytes (and more for grids with more blocks).
    static constexpr size_t kDcScratchBytes = 256000;

    // Quantisers for this frame's quality byte.
    void setQuality(int quality);
    // Parses a photo section of `size` bytes for a grid of `blockCount` blocks. False on a short header, a
    // list or stream outside the section, a DC stream that does not inflate, or a code that runs out of
    // nodes. The section must outlive the block decodes (the bit streams are read in place).
    bool parse(const uint8_t* section, size_t size, size_t blockCount);
    // No photo section in this frame: every photo block decodes from zero coefficients. Buffers are kept.
    void clear();

    // Decodes the next photo block into 16 x 16 pixels at `dst` (rows `stride` pixels apart).
    void decodeBlock(CPixel* dst, size_t stride);

    // One coefficient block: DC byte, symbols until end-of-block, dequantised, in natural order.
    // Exposed for tests. The reference reads each symbol by the plain length-by-length search.
    static void ReadCoefficients(unsigned dcByte, const PrefixCode& code, CoefficientBitReader& bits,
                                 const Quantiser& q, int32_t natural[64]);
    static void ReadCoefficientsReference(unsigned dcByte, const PrefixCode& code, CoefficientBitReader& bits,
                                          const Quantiser& q, int32_t natural[64]);

private:
    struct DcList {
        InflatedSection bytes;
        size_t pos = 0;
        unsigned next() {
            const unsigned v = pos < bytes.length ? bytes.bytes[pos] : 0;
            ++pos;
            return v;
        }
    };

    using ReadFunction = void (*)(unsigned, const PrefixCode&, CoefficientBitReader&, const Quantiser&, int32_t*);

    void decodeSamples(DcList& dc, const PrefixCode& code, CoefficientBitReader& bits, const Quantiser& q,
                       int32_t samples[64]);

    bool m_reference;
    InverseDctFunction m_inverseDct;
    PhotoPixelsFunction m_pixels;

    Quantiser m_lumaQ{};
    Quantiser m_chromaQ{};
    bool m_chroma = false;
    DcList m_lumaDc, m_chromaDc;
    PrefixCode m_lumaCode, m_chromaCode;
    CoefficientBitReader m_lumaBits, m_chromaBits;
};

} // namespace scv2
