#pragma once
// A small SCV2 frame writer for tests, benchmarks and fuzz seeds: blocks are described one by one (state,
// colours, pattern bits or pixel symbols, photo coefficients) and laid out as the format says — runs of
// two-colour and multi-colour blocks as strips, streams packed and compressed with a trailing zero byte, the
// photo section with a simple canonical code. Tests that need broken frames edit FrameParts before
// assembling. Header-only so that bench/ and fuzz/ can use it without the test support library.

#include "common/codec/BlockState.h"
#include "common/codec/ColourSymbols.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/PaletteCoding.h"
#include "common/codec/photo/PhotoHeader.h"

#include <array>
#include <cstdint>
#include <set>
#include <vector>
#include <zlib.h>

namespace testframes {

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    if (compress(out.data(), &size, raw.data(), uLong(raw.size())) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// Appends the n low bits of value, most significant first; bitPos is where the next bit goes in the last byte.
inline void PutBits(std::vector<uint8_t>& bytes, int& bitPos, uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (bitPos == 0)
            bytes.push_back(0);
        if ((value >> i) & 1)
            bytes.back() = uint8_t(bytes.back() | (0x80 >> bitPos));
        bitPos = (bitPos + 1) & 7;
    }
}

// Packs fixed-width symbols the way the format does (1/3/4 bits MSB first, 8, 12 in pairs, 16 low byte
// first).
class SymbolPacker {
public:
    explicit SymbolPacker(int bits) : m_bits(bits) {}
    void put(unsigned s) {
        ++m_count;
        switch (m_bits) {
        case 8:
            m_bytes.push_back(uint8_t(s));
            break;
        case 16:
            m_bytes.push_back(uint8_t(s));
            m_bytes.push_back(uint8_t(s >> 8));
            break;
        case 12:
            if (m_count % 2 == 1) {
                m_bytes.push_back(uint8_t(s));
                m_bytes.push_back(uint8_t(((s >> 8) & 15) << 4));
            } else {
                m_bytes.back() = uint8_t(m_bytes.back() | (s & 15));
                m_bytes.push_back(uint8_t(s >> 4));
            }
            break;
        default:
            PutBits(m_bytes, m_bitPos, s, m_bits);
            break;
        }
    }
    size_t count() const { return m_count; }
    // The packed bytes, a final partial byte included.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // What an encoder compresses: the packed bytes and one zero byte.
    std::vector<uint8_t> stream() const {
        std::vector<uint8_t> s = m_bytes;
        s.push_back(0);
        return s;
    }

private:
    int m_bits;
    size_t m_count = 0;
    int m_bitPos = 0;
    std::vector<uint8_t> m_bytes;
};

// MSB-first bit writer for photo coefficient streams.
class BitWriter {
public:
    void put(uint32_t value, int n) { PutBits(m_bytes, m_bitPos, value, n); }
    // As the encoder stores it: the written bytes and one more (zero) byte.
    std::vector<uint8_t> stream() const {
        std::vector<uint8_t> s = m_bytes;
        s.push_back(0);
        return s;
    }

private:
    std::vector<uint8_t> m_bytes;
    int m_bitPos = 0;
};

// One block of a frame. `data` is row-major inside the block: pattern bits (state 1) or pixel symbols (state
// 2). `photo` holds six 8 x 8 blocks in zigzag order, [0] the DC byte and [1..63] the quantised AC values.
struct Block {
    uint8_t state = scv2::kStateHistory;
    unsigned first = 0;
    unsigned second = 0;
    std::array<uint16_t, 256> data{};
    std::array<std::array<int, 64>, 6> photo{};
};

// The sections of a frame as they go into it (already compressed where the format compresses them).
struct FrameParts {
    scv2::FrameHeader header;
    std::vector<uint8_t> blockMap, palette, firstColour, secondColour, pattern, pixels, photo;
};

// Header sizes from the parts, then header, sections in frame order and the 4 zero bytes.
inline std::vector<uint8_t> Assemble(FrameParts p) {
    p.header.blockMapSize = uint16_t(p.blockMap.size());
    p.header.paletteSize = uint16_t(p.palette.size());
    p.header.firstColourSize = uint16_t(p.firstColour.size());
    p.header.secondColourSize = uint16_t(p.secondColour.size());
    p.header.patternSize = uint32_t(p.pattern.size());
    p.header.pixelSize = uint32_t(p.pixels.size());
    p.header.photoSize = uint32_t(p.photo.size());
    std::vector<uint8_t> frame(scv2::kFrameHeaderSize);
    scv2::WriteFrameHeader(p.header, frame.data());
    for (const auto* s : {&p.blockMap, &p.palette, &p.firstColour, &p.secondColour, &p.pattern, &p.pixels, &p.photo})
        frame.insert(frame.end(), s->begin(), s->end());
    frame.insert(frame.end(), scv2::kFrameTrailerSize, 0);
    return frame;
}

// (run, value) pairs of one coefficient block in zigzag order, as symbols with their value bits.
struct CoefficientSymbol {
    unsigned symbol;
    uint32_t bits;
    int size;
};
inline std::vector<CoefficientSymbol> CoefficientSymbols(const std::array<int, 64>& zigzag) {
    std::vector<CoefficientSymbol> out;
    int run = 0;
    size_t lastReal = 0;
    for (int z = 1; z < 64; ++z) {
        const int v = zigzag[z];
        if (v == 0) {
            if (++run == 15) {
                out.push_back({15 * 16, 0, 0});
                run = 0;
            }
            continue;
        }
        int size = 0;
        for (int m = v < 0 ? -v : v; m; m >>= 1)
            ++size;
        const uint32_t bits = v > 0 ? uint32_t(v - (1 << (size - 1))) : uint32_t(-v);
        out.push_back({unsigned(run * 16 + size), bits, size});
        lastReal = out.size();
        run = 0;
    }
    out.resize(lastReal); // trailing (15, 0) pairs go
    out.push_back({0, 0, 0});
    return out;
}

class FrameBuilder {
public:
    FrameBuilder(int width, int height, uint8_t codingType, bool key, int quality = 95)
        : m_columns(width >> 4), m_rows(height >> 4), m_blocks(size_t(m_columns) * m_rows) {
        m_parts.header.width = uint16_t(width);
        m_parts.header.height = uint16_t(height);
        m_parts.header.codingType = codingType;
        m_parts.header.deltaFlag = key ? scv2::kKeyFrame : scv2::kDeltaFrame;
        m_parts.header.quality = uint8_t(quality);
        if (key)
            for (Block& b : m_blocks)
                b.state = scv2::kStateCopyLeft;
    }

    Block& at(int c, int r) { return m_blocks[size_t(r) * m_columns + c]; }
    void setAll(const Block& b) {
        for (Block& x : m_blocks)
            x = b;
    }
    void solid(int c, int r, unsigned symbol) {
        at(c, r).state = scv2::kStateSolid;
        at(c, r).first = symbol;
    }
    void state(int c, int r, uint8_t s) { at(c, r).state = s; }

    void palette16(const std::array<uint16_t, 16>& codes) {
        m_parts.palette.assign(scv2::kPalette16Bytes, 0);
        scv2::WritePalette16(codes, m_parts.palette.data());
    }
    void palette256(const scv2::Palette& codes, int used) {
        m_parts.palette = Deflate(scv2::EncodePaletteDifferences(codes, used));
    }
    void paletteDifferences(const std::vector<uint8_t>& raw) { m_parts.palette = Deflate(raw); }
    // Whether the photo section carries chrominance; by default every type but 3 does.
    void photoChroma(bool on) { m_chroma = on ? 1 : 0; }

    // Lays the blocks out into sections. The parts can still be edited before Assemble.
    FrameParts parts() const {
        FrameParts p = m_parts;
        const int bits = scv2::ColourSymbolBits(p.header.codingType) ? scv2::ColourSymbolBits(p.header.codingType) : 4;
        SymbolPacker map(8), first(bits), second(bits), pattern(1), pixels(bits);
        std::vector<const Block*> photoBlocks;
        for (int r = 0; r < m_rows; ++r) {
            for (int c = 0; c < m_columns;) {
                const Block& b = m_blocks[size_t(r) * m_columns + c];
                int end = c + 1;
                if (b.state == scv2::kStateTwoColour || b.state == scv2::kStateMultiColour)
                    while (end < m_columns && m_blocks[size_t(r) * m_columns + end].state == b.state)
                        ++end;
                const Block* run = &m_blocks[size_t(r) * m_columns + c];
                if (b.state == scv2::kStateTwoColour) {
                    for (int i = 0; i < end - c; ++i) {
                        first.put(run[i].first);
                        second.put(run[i].second);
                    }
                    for (int y = 0; y < 16; ++y)
                        for (int i = 0; i < end - c; ++i)
                            for (int x = 0; x < 16; ++x)
                                pattern.put(run[i].data[y * 16 + x] & 1);
                } else if (b.state == scv2::kStateMultiColour) {
                    for (int y = 0; y < 16; ++y)
                        for (int i = 0; i < end - c; ++i)
                            for (int x = 0; x < 16; ++x)
                                pixels.put(run[i].data[y * 16 + x]);
                } else if (b.state == scv2::kStateSolid ||
                           (b.state == scv2::kStatePhoto && p.header.codingType == scv2::kCodingGray)) {
                    first.put(b.first);
                } else if (b.state == scv2::kStatePhoto) {
                    photoBlocks.push_back(&b);
                }
                c = end;
            }
        }
        for (const Block& b : m_blocks)
            map.put(b.state);
        p.blockMap = Deflate(map.stream());
        const bool typeOne = p.header.codingType == scv2::kCodingGray;
        if (first.count() || typeOne)
            p.firstColour = Deflate(first.stream());
        if (second.count())
            p.secondColour = Deflate(second.stream());
        if (pattern.count() || typeOne)
            p.pattern = Deflate(pattern.stream());
        if (pixels.count())
            p.pixels = Deflate(pixels.stream());
        if (!photoBlocks.empty()) {
            const bool chroma = m_chroma < 0 ? p.header.codingType != scv2::kCodingGrayPhoto : m_chroma == 1;
            p.photo = PhotoSection(photoBlocks, chroma);
        }
        return p;
    }
    std::vector<uint8_t> build() const { return Assemble(parts()); }

    // A photo section for the given blocks: each class gets one code length for all its symbols (canonical,
    // in symbol order), or the single-symbol form when it only ever ends blocks.
    static std::vector<uint8_t> PhotoSection(const std::vector<const Block*>& blocks, bool chroma) {
        std::vector<uint8_t> dc[2];
        std::vector<CoefficientSymbol> symbols[2];
        for (const Block* b : blocks) {
            for (int k = 0; k < (chroma ? 6 : 4); ++k) {
                const int cls = k < 4 ? 0 : 1;
                dc[cls].push_back(uint8_t(b->photo[k][0]));
                const auto s = CoefficientSymbols(b->photo[k]);
                symbols[cls].insert(symbols[cls].end(), s.begin(), s.end());
            }
        }
        scv2::PhotoHeader h;
        std::vector<uint8_t> lists[2], streams[2], dcz[2];
        for (int cls = 0; cls < (chroma ? 2 : 1); ++cls) {
            std::set<unsigned> used;
            for (const auto& s : symbols[cls])
                used.insert(s.symbol);
            auto& counts = cls == 0 ? h.lumaCounts : h.chromaCounts;
            BitWriter w;
            if (used.size() == 1) {
                counts[0] = 1;
            } else {
                int length = 1;
                while ((size_t(1) << length) < used.size())
                    ++length;
                counts[size_t(length)] = uint8_t(used.size());
                std::vector<unsigned> order(used.begin(), used.end());
                lists[cls].assign(order.begin(), order.end());
                for (const auto& s : symbols[cls]) {
                    unsigned code = 0;
                    while (order[code] != s.symbol)
                        ++code;
                    w.put(code, length);
                    if (s.size)
                        w.put(s.bits, s.size);
                }
            }
            streams[cls] = w.stream();
            dcz[cls] = Deflate(dc[cls]);
        }
        h.lumaDcSize = uint16_t(dcz[0].size());
        h.chromaDcSize = uint16_t(dcz[1].size());
        h.lumaBitsLength = uint32_t(streams[0].size());
        h.chromaBitsLength = uint32_t(streams[1].size());
        std::vector<uint8_t> out(scv2::kPhotoHeaderSize);
        scv2::WritePhotoHeader(h, out.data());
        for (const auto* s : {&dcz[0], &dcz[1], &lists[0], &lists[1], &streams[0], &streams[1]})
            out.insert(out.end(), s->begin(), s->end());
        return out;
    }

private:
    int m_columns, m_rows;
    std::vector<Block> m_blocks;
    FrameParts m_parts;
    int m_chroma = -1;
};

} // namespace testframes
