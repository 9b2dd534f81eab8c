#include "common/codec/ScreenDecoder.h"

#include "common/codec/BlockState.h"
#include "common/codec/InflatedSection.h"
#include "common/codec/SymbolPacking.h"
#include "common/codec/SymbolReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

using namespace scv2;

namespace {

// Colour symbols through a table: gray levels, palette indices, colour codes. `unusable`, when set, marks the
// palette indices whose entry holds no colour (code 4096). Pixels are handled as little-endian words
// (blue | green << 8 | red << 16 | fourth << 24), so rows of them are written with plain stores.
struct TableColours {
    const uint32_t* table;
    const uint8_t* unusable;
    bool convert(unsigned s, uint32_t& out) const {
        if (unusable && unusable[s])
            return false;
        out = table[s];
        return true;
    }
    bool convert16(const uint16_t s[16], uint32_t out[16]) const {
        if (unusable) {
            for (int i = 0; i < 16; ++i)
                if (unusable[s[i]])
                    return false;
        }
        for (int i = 0; i < 16; ++i)
            out[i] = table[s[i]];
        return true;
    }
};

struct Rgb565Colours {
    static uint32_t Word(unsigned s) { return (s & 31) << 3 | ((s >> 5) & 63) << 10 | ((s >> 11) & 31) << 19; }
    bool convert(unsigned s, uint32_t& out) const {
        out = Word(s);
        return true;
    }
    bool convert16(const uint16_t s[16], uint32_t out[16]) const {
        for (int i = 0; i < 16; ++i)
            out[i] = Word(s[i]);
        return true;
    }
};

// kNibbleMasks[n][i]: all ones where bit 3 - i of n is set; turns 4 pattern bits into 4 pixel masks at once.
constexpr auto kNibbleMasks = [] {
    std::array<std::array<uint32_t, 4>, 16> m{};
    for (unsigned n = 0; n < 16; ++n)
        for (unsigned i = 0; i < 4; ++i)
            m[n][i] = (n >> (3 - i)) & 1 ? 0xFFFFFFFFu : 0u;
    return m;
}();

void StoreRow(CPixel* dst, const uint32_t words[16]) {
    std::memcpy(static_cast<void*>(dst), words, 64);
}

void FillBlock(CPixel* dst, size_t stride, uint32_t colour) {
    uint32_t row[16];
    for (uint32_t& w : row)
        w = colour;
    for (int y = 0; y < 16; ++y)
        StoreRow(dst + size_t(y) * stride, row);
}

void CopyBlock(CPixel* dst, const CPixel* src, size_t stride) {
    for (int y = 0; y < 16; ++y)
        std::memcpy(static_cast<void*>(dst + size_t(y) * stride), src + size_t(y) * stride, 16 * sizeof(CPixel));
}

// Clears the photo decoder's per-frame state however decode ends.
struct PhotoFrameScope {
    PhotoDecoder& photo;
    ~PhotoFrameScope() { photo.clear(); }
};

} // namespace

// The inflated sections and their readers. Their content lives for one call of decode.
struct ScreenDecoder::Frame {
    int columns = 0;
    int rows = 0;
    InflatedSection blockMap, firstColour, secondColour, pattern, pixels;
    SymbolReader firstReader, secondReader, patternReader, pixelReader;

    unsigned state(size_t index) const { return index < blockMap.length ? blockMap.bytes[index] : 0; }
    void empty() {
        for (InflatedSection* s : {&blockMap, &firstColour, &secondColour, &pattern, &pixels})
            s->empty();
    }
};

ScreenDecoder::ScreenDecoder(PhotoDecoder::Path photoPath) : m_photo(photoPath) {
    for (int k = 0; k < kColourCodeCount; ++k)
        m_colourWords[size_t(k)] = m_colourTable[unsigned(k)].Word();
}
ScreenDecoder::~ScreenDecoder() = default;

template <class Colours> int ScreenDecoder::RenderRows(Frame& f, const Colours& colours, CTPImage& picture) {
    const size_t stride = picture.Width();
    const bool grayOnly = m_header.codingType == kCodingGray;
    // A run never crosses a block row, so its colours fit one row's worth of blocks.
    uint32_t runFirst[kMaxDimension / 16], runSecond[kMaxDimension / 16];
    uint8_t states[kMaxDimension / 16];
    uint16_t piece[16];
    uint32_t words[16];

    for (int r = 0; r < f.rows; ++r) {
        const size_t rowStart = size_t(r) * f.columns;
        bool rowChanged = false;
        for (int c = 0; c < f.columns; ++c) {
            states[c] = uint8_t(f.state(rowStart + c));
            // Entry 0 of a position's history is what the picture holds there; anything else draws.
            rowChanged = rowChanged || states[c] != kStateHistory;
        }
        // Marked before drawing, so a frame that stops in this row reports it.
        m_changedRows[size_t(r)] = rowChanged || !m_skipUnchanged ? 1 : 0;

        for (int c = 0; c < f.columns;) {
            const unsigned s = states[c];
            CPixel* dst = picture.GetBuffer(c * 16, r * 16);
            if (s == kStateTwoColour || s == kStateMultiColour) {
                int end = c + 1;
                while (end < f.columns && states[end] == s)
                    ++end;
                const int n = end - c;
                if (s == kStateTwoColour) {
                    for (int b = 0; b < n; ++b) {
                        if (!colours.convert(f.firstReader.read(), runFirst[b]) ||
                            !colours.convert(f.secondReader.read(), runSecond[b]))
                            return 0;
                    }
                    // Pattern bits run as one strip 16n pixels wide, row by row.
                    for (int y = 0; y < 16; ++y) {
                        CPixel* row = dst + size_t(y) * stride;
                        for (int b = 0; b < n; ++b, row += 16) {
                            const unsigned bits = f.patternReader.readBits16();
                            const uint32_t a = runFirst[b], flip = runFirst[b] ^ runSecond[b];
                            for (int q = 0; q < 4; ++q) {
                                const auto& m = kNibbleMasks[(bits >> (12 - 4 * q)) & 15];
                                for (int i = 0; i < 4; ++i)
                                    words[4 * q + i] = a ^ (flip & m[size_t(i)]);
                            }
                            StoreRow(row, words);
                        }
                    }
                } else {
                    for (int y = 0; y < 16; ++y) {
                        CPixel* row = dst + size_t(y) * stride;
                        for (int b = 0; b < n; ++b, row += 16) {
                            f.pixelReader.read16(piece);
                            if (!colours.convert16(piece, words)) {
                                // Stop at the pixel that names no colour; the ones before it are drawn.
                                for (int x = 0; x < 16 && colours.convert(piece[x], words[x]); ++x)
                                    row[x] = CPixel::FromWord(words[x]);
                                return 0;
                            }
                            StoreRow(row, words);
                        }
                    }
                }
                c = end;
                continue;
            }

            switch (s) {
            case kStatePhoto:
                if (!grayOnly) {
                    m_photo.decodeBlock(dst, stride);
                    break;
                }
                [[fallthrough]]; // gray frames have no photo blocks: their state 3 is a solid block
            case kStateSolid: {
                uint32_t colour;
                if (!colours.convert(f.firstReader.read(), colour))
                    return 0;
                FillBlock(dst, stride, colour);
                break;
            }
            case kStateCopyLeft:
                if (c > 0)
                    CopyBlock(dst, dst - 16, stride);
                break;
            case kStateCopyAbove:
                if (r > 0)
                    CopyBlock(dst, dst - 16 * stride, stride);
                break;
            default:
                // A history entry that was never filled leaves the block as it is, like an unknown state.
                // Entry 0 is already in a picture that holds the last frame: recalling it would copy the block
                // onto itself and leave the history's order as it is.
                if (IsHistoryState(s) && !(m_skipUnchanged && s == kStateHistory))
                    m_history.recall(rowStart + c, HistoryIndex(s), dst, stride);
                break;
            }
            ++c;
        }

        for (int c = 0; c < f.columns; ++c) {
            if (EntersHistory(states[c]) && !m_history.push(rowStart + c, picture.GetBuffer(c * 16, r * 16), stride))
                return 0;
        }
    }
    return 1;
}

bool ScreenDecoder::FitsMemoryLimit(const FrameHeader& h, uint64_t blocks, uint64_t area, int bits) {
    if (m_memoryLimit == SIZE_MAX)
        return true;
    // The sections at the capacities they are inflated into, the pictures, the history's positions and the slots
    // it keeps; what is left of the limit is what the history's slots may grow to.
    const uint64_t sections = blocks + 1 + 2 * SymbolStreamCapacity(blocks, bits) + area / 8 + 1 +
                              area * uint64_t(bits) / 8 + 1 + kPalette256MaxBytes;
    const uint64_t fixed =
        area * sizeof(CPixel) * m_pictureCopies + 16 + sections + BlockHistory::positionBytes(h.width, h.height);
    const uint64_t kept = m_history.slotBytesAfterReset(h.width, h.height);
    if (fixed + kept > m_memoryLimit) {
        m_overMemoryLimit = true;
        return false;
    }
    m_history.setSlotByteLimit(size_t(m_memoryLimit - fixed));
    return true;
}

int ScreenDecoder::Decode(const uint8_t* frame, size_t length, CTPImage& picture) {
    return Decode(frame, length, picture, false);
}

int ScreenDecoder::Decode(const uint8_t* frame, size_t length, CTPImage& picture, bool pictureHoldsLastFrame) {
    std::fill(m_changedRows.begin(), m_changedRows.end(), uint8_t(0));
    if (!m_frame) {
        m_frame.reset(new (std::nothrow) Frame());
        if (!m_frame)
            return 0;
    }
    m_overMemoryLimit = false;
    const int result = DecodeFrame(frame, length, picture, pictureHoldsLastFrame);
    m_overMemoryLimit = m_overMemoryLimit || (result == 0 && m_history.limitReached());
    m_frame->empty();
    return result;
}

int ScreenDecoder::DecodeFrame(const uint8_t* frame, size_t length, CTPImage& picture, bool pictureHoldsLastFrame) {
    FrameHeader h;
    if (!ReadFrameHeader(frame, length, h))
        return 0;
    m_header = h;
    if (h.width == 0 || h.height == 0 || !IsValidCodingType(h.codingType))
        return 0;
    if (h.width > kMaxDimension || h.height > kMaxDimension)
        return 0;
    if (!h.isKeyFrame() && !m_history.matches(h.width, h.height))
        return 0;
    const FrameSectionOffsets at = SectionOffsets(h);
    if (at.end > length)
        return 0;

    Frame& f = *m_frame;
    f.empty();
    f.columns = h.blockColumns();
    f.rows = h.blockRows();
    const uint64_t blocks = uint64_t(f.columns) * f.rows;
    const uint64_t area = uint64_t(h.width) * h.height;
    const int bits = ColourSymbolBits(h.codingType);
    if (!FitsMemoryLimit(h, blocks, area, bits))
        return 0;

    if (!InflateSection(frame + at.blockMap, h.blockMapSize, blocks + 1, f.blockMap))
        return 0;

    if (h.paletteSize != 0) {
        if (h.codingType == kCodingPalette16) {
            const auto codes = ReadPalette16(frame + at.palette, h.paletteSize);
            std::copy(codes.begin(), codes.end(), m_palette.begin());
        } else {
            InflatedSection differences;
            Palette palette;
            if (!InflateSection(frame + at.palette, h.paletteSize, kPalette256MaxBytes, differences) ||
                !DecodePaletteDifferences(differences.data(), differences.length, palette))
                return 0;
            m_palette = palette;
        }
        m_hasPalette = true;
    }
    const bool usesPalette = h.codingType == kCodingPalette16 || h.codingType == kCodingPalette256;
    if (usesPalette && !m_hasPalette)
        return 0;

    // Colour readers hold the longest stream an encoder writes: packed symbols, a partial byte, the zero
    // byte.
    if (h.firstColourSize != 0 &&
        !InflateSection(frame + at.firstColour, h.firstColourSize, SymbolStreamCapacity(blocks, bits), f.firstColour))
        return 0;
    if (h.secondColourSize != 0 && !InflateSection(frame + at.secondColour, h.secondColourSize,
                                                   SymbolStreamCapacity(blocks, bits), f.secondColour))
        return 0;
    if (h.patternSize != 0 && !InflateSection(frame + at.pattern, h.patternSize, area / 8 + 1, f.pattern))
        return 0;
    if (h.pixelSize != 0 && !InflateSection(frame + at.pixels, h.pixelSize, area * bits / 8 + 1, f.pixels))
        return 0;
    f.firstReader = SymbolReader(f.firstColour.data(), f.firstColour.length, bits);
    f.secondReader = SymbolReader(f.secondColour.data(), f.secondColour.length, bits);
    f.patternReader = SymbolReader(f.pattern.data(), f.pattern.length, 1);
    f.pixelReader = SymbolReader(f.pixels.data(), f.pixels.length, bits);

    PhotoFrameScope photoScope{m_photo};
    m_photo.setQuality(h.quality);
    if (h.photoSize != 0 && !m_photo.parse(frame + at.photo, h.photoSize, blocks))
        return 0;

    // Everything is read; from here on the frame changes the picture and the history.
    const bool newPicture = !picture.HasPixels() || picture.Width() != h.width || picture.Height() != h.height;
    if (picture.Create(h.width, h.height) != 0)
        return 0;
    if (newPicture)
        std::memset(static_cast<void*>(picture.Pixels()), 0, picture.GetAreaByteSize());
    try {
        m_changedRows.assign(size_t(f.rows), uint8_t(1));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // From here on a failure leaves blocks that differ from their history.
    const bool lastFrameWhole = m_lastFrameWhole;
    m_lastFrameWhole = false;
    if (h.isKeyFrame() && !m_history.reset(h.width, h.height))
        return 0;
    m_skipUnchanged = pictureHoldsLastFrame && !newPicture && lastFrameWhole;
    m_lastFrameWhole = RenderFrame(f, picture) != 0;
    return m_lastFrameWhole ? 1 : 0;
}

int ScreenDecoder::RenderFrame(Frame& f, CTPImage& picture) {
    const FrameHeader& h = m_header;
    switch (h.codingType) {
    case kCodingRgb565:
        return RenderRows(f, Rgb565Colours{}, picture);
    case kCodingColourCode:
        return RenderRows(f, TableColours{m_colourWords.data(), nullptr}, picture);
    case kCodingPalette16:
    case kCodingPalette256: {
        uint32_t table[kPalette256Entries];
        uint8_t unusable[kPalette256Entries];
        bool anyUnusable = false;
        for (int i = 0; i < kPalette256Entries; ++i) {
            unusable[i] = m_palette[i] >= kInvalidColourCode;
            anyUnusable = anyUnusable || unusable[i];
            table[i] = m_colourTable[m_palette[i]].Word();
        }
        return RenderRows(f, TableColours{table, anyUnusable ? unusable : nullptr}, picture);
    }
    default: {
        uint32_t grays[16];
        for (unsigned i = 0; i < 16; ++i)
            grays[i] = GraySymbolToPixel(i).Word();
        return RenderRows(f, TableColours{grays, nullptr}, picture);
    }
    }
}
