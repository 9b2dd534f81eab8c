#include "common/codec/photo/PhotoBlockCoder.h"

#include "common/codec/photo/BitWriter.h"
#include "common/codec/photo/HuffmanCode.h"
#include "common/codec/photo/PhotoHeader.h"
#include "common/codec/photo/PhotoSamples.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace scv2 {
namespace {

// Bits a class's pairs take with its code: each symbol's code length plus its value bits.
uint64_t CodedBits(const SymbolCounts& counts, const HuffmanCode& code) {
    uint64_t bits = 0;
    for (int s = 0; s < 256; ++s)
        bits += uint64_t(counts[size_t(s)]) * (code.length[size_t(s)] + (s & 15));
    return bits;
}

constexpr int64_t kFailed = -1;

uint64_t StreamLength(uint64_t bits) {
    return bits / 8 + 1 + (bits % 8 != 0);
}

// `length` bytes at out: the pairs coded, then zero bytes.
void WriteBitStream(const CoefficientPairs& c, const HuffmanCode& code, uint8_t* out, size_t length) {
    size_t written = 0;
    if (code.codeListSize > 0) { // a lone symbol takes no bits
        // Per symbol, the code already shifted over its value bits (a symbol's low four bits are their count),
        // and the total: (code << size) << 6 | (length + size), at most 38 bits.
        uint64_t entry[256];
        for (int s = 0; s < 256; ++s) {
            const int size = s & 15;
            entry[s] = (uint64_t(code.code[size_t(s)]) << size) << 6 | uint64_t(code.length[size_t(s)] + size);
        }
        BitWriter writer(out, length);
        const uint32_t* pairs = c.pairs();
        const size_t n = c.pairCount();
        size_t i = 0;
        // Two pairs per write when they fit together: the writer's position and bit count are what each write
        // waits for, so halving the writes shortens that chain.
        for (; i + 2 <= n; i += 2) {
            const uint64_t e1 = entry[PairSymbol(pairs[i])], e2 = entry[PairSymbol(pairs[i + 1])];
            const uint64_t bits1 = e1 >> 6 | PairValueBits(pairs[i]), bits2 = e2 >> 6 | PairValueBits(pairs[i + 1]);
            const int n1 = int(e1 & 63), n2 = int(e2 & 63);
            if (n1 + n2 <= 56) [[likely]] {
                writer.Put(bits1 << n2 | bits2, n1 + n2);
            } else {
                writer.Put(bits1, n1);
                writer.Put(bits2, n2);
            }
        }
        for (; i < n; ++i) {
            const uint64_t e = entry[PairSymbol(pairs[i])];
            writer.Put(e >> 6 | PairValueBits(pairs[i]), int(e & 63));
        }
        written = writer.Finish();
    }
    std::memset(out + written, 0, length - written);
}

// Compresses a DC byte list at out (at most twice its size + 256 bytes, and no more than `space`); the size, or
// -1 when it fails or does not fit the header's 16-bit field.
long CompressDc(SectionCompressor& deflater, const std::vector<uint8_t>& dc, uint8_t* out, size_t space) {
    const size_t size = deflater.Compress(out, std::min(2 * dc.size() + 256, space), dc.data(), dc.size());
    if (size == 0 || size > 0xFFFF)
        return -1;
    return long(size);
}

} // namespace

PhotoBlockCoder::PhotoBlockCoder() : PhotoBlockCoder(ActiveSimdLevel()) {}

PhotoBlockCoder::PhotoBlockCoder(SimdLevel level)
    : m_samples(PhotoBlockSamplesFor(level)), m_transform(ForwardDctFor(level)), m_quantise(QuantiseBlockFor(level)) {}

void PhotoBlockCoder::SetQuality(int quality) {
    if (quality != m_quality || m_lumaQuantiser.reciprocal[1] == 0) {
        m_quality = quality;
        m_lumaQuantiser = PhotoQuantiser::Luminance(quality);
        m_chromaQuantiser = PhotoQuantiser::Chrominance(quality);
    }
    m_luma.Clear();
    m_chroma.Clear();
    m_failed = false;
}

void PhotoBlockCoder::CodeBlock(const CPixel* topLeft, int pictureWidth, bool withChrominance) {
    if (m_failed)
        return;
    try {
        CodeSamples(topLeft, pictureWidth, withChrominance);
    } catch (const std::bad_alloc&) {
        m_failed = true; // the lists could not grow: BuildSection fails this frame
    }
}

void PhotoBlockCoder::CodeSamples(const CPixel* topLeft, int pictureWidth, bool withChrominance) {
    alignas(32) uint8_t samples[kPhotoSampleBlocks * 64];
    alignas(32) int16_t coefficients[kPhotoSampleBlocks * 64];
    int16_t quantised[64];
    // The next block along the row is usually the next photo block: start fetching its rows.
    for (int y = 0; y < 16; ++y)
        __builtin_prefetch(topLeft + size_t(y) * size_t(pictureWidth) + 16);
    m_samples(topLeft, pictureWidth, withChrominance, samples);
    const int blocks = withChrominance ? kPhotoSampleBlocks : kPhotoLumaBlocks;
    m_transform(samples, coefficients, blocks);
    for (int b = 0; b < blocks; ++b) {
        const bool luma = b < kPhotoLumaBlocks;
        const uint64_t nonzero =
            m_quantise(coefficients + 64 * b, luma ? m_lumaQuantiser : m_chromaQuantiser, quantised);
        (luma ? m_luma : m_chroma).AppendBlock(quantised, nonzero);
    }
}

int64_t PhotoBlockCoder::BuildSection(uint8_t* out, size_t spaceLeft) {
    if (m_failed || m_luma.dcBytes.empty() || spaceLeft < kPhotoHeaderSize)
        return kFailed;
    const bool chroma = m_chroma.pairCount() > 0;
    const SymbolCounts lumaCounts = m_luma.Counts();
    const SymbolCounts chromaCounts = m_chroma.Counts();
    const HuffmanCode lumaCode = BuildHuffmanCode(lumaCounts);
    HuffmanCode chromaCode;
    if (chroma)
        chromaCode = BuildHuffmanCode(chromaCounts);
    const uint64_t lumaLength = StreamLength(CodedBits(lumaCounts, lumaCode));
    const uint64_t chromaLength = chroma ? StreamLength(CodedBits(chromaCounts, chromaCode)) : 0;
    if (lumaLength > 0xFFFFFFFFu || chromaLength > 0xFFFFFFFFu)
        return kFailed;

    PhotoHeader header;
    size_t pos = kPhotoHeaderSize;
    const long lumaDc = CompressDc(m_deflate, m_luma.dcBytes, out + pos, spaceLeft - pos);
    if (lumaDc < 0)
        return kFailed;
    header.lumaDcSize = uint16_t(lumaDc);
    pos += size_t(lumaDc);
    if (chroma) {
        const long chromaDc = CompressDc(m_deflate, m_chroma.dcBytes, out + pos, spaceLeft - pos);
        if (chromaDc < 0)
            return kFailed;
        header.chromaDcSize = uint16_t(chromaDc);
        pos += size_t(chromaDc);
    }

    const uint64_t rest =
        uint64_t(lumaCode.codeListSize) + uint64_t(chromaCode.codeListSize) + lumaLength + chromaLength;
    if (rest > spaceLeft - pos || pos + rest > 0xFFFFFFFFu)
        return kFailed;
    std::memcpy(out + pos, lumaCode.codeList.data(), size_t(lumaCode.codeListSize));
    pos += size_t(lumaCode.codeListSize);
    std::memcpy(out + pos, chromaCode.codeList.data(), size_t(chromaCode.codeListSize));
    pos += size_t(chromaCode.codeListSize);
    WriteBitStream(m_luma, lumaCode, out + pos, size_t(lumaLength));
    pos += size_t(lumaLength);
    if (chroma) {
        WriteBitStream(m_chroma, chromaCode, out + pos, size_t(chromaLength));
        pos += size_t(chromaLength);
    }

    header.lumaBitsLength = uint32_t(lumaLength);
    header.chromaBitsLength = uint32_t(chromaLength);
    header.lumaCounts = lumaCode.lengthCounts;
    if (chroma)
        header.chromaCounts = chromaCode.lengthCounts;
    WritePhotoHeader(header, out);
    return int64_t(pos);
}

void PhotoBlockCoder::Reset() {
    m_luma.Release();
    m_chroma.Release();
    m_failed = false;
}

} // namespace scv2
