/*
 * Turns a picture into one compressed frame. Encode has a classifier give every 16 x 16 block a
 * state, measured against a history that outlives the call; CodeBlocks then spreads the block
 * states, colours and pixels over separate symbol streams, and WriteFrame deflates each stream
 * into its own section behind a header. The block records, the statistics and the palette are
 * shared members, so these steps work only in that order. A delta frame leans on the history and
 * palette of earlier calls, while a key frame starts both afresh. Half-size frames branch off
 * after classification and go through a second, temporary encoder.
 */
#include "common/codec/ScreenEncoder.h"

#include "common/codec/BlockState.h"
#include "common/codec/ColourCoder.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/ImageResampler.h"
#include "common/codec/PaletteCoding.h"
#include "common/codec/SymbolPacking.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace scv2 {
namespace {

// The header stores the compressed block map's size in 16 bits; this cap stays below 65535, so the
// cast in WriteFrame cannot cut it.
constexpr size_t kBlockMapMaxCompressed = 60000;
// A delta frame with 20 multi-colour blocks keeps a usable palette; the 21st makes the encoder
// build and send a new one.
constexpr int kPaletteRebuildMultiColourBlocks = 20;
constexpr int kHalfSizeGrayEdgeThreshold = 250;

// Weighted grey in 0..15, with green counting 6, red 3 and blue 1. White gives 10 * 255 / 160 = 15
// and pure green 6 * 255 / 160 = 9, so the result always fits four bits.
uint32_t Gray16(uint32_t w) {
    const uint32_t b = w & 0xFF, g = (w >> 8) & 0xFF, r = (w >> 16) & 0xFF;
    return (6 * g + 3 * r + b) / 160;
}

} // namespace

// Lowers the quality as photo blocks take up more of the picture, moving it towards 25 in
// proportion to their share. With 4050 photo blocks in 1920 x 1080 the share is 0.5, so quality 75
// becomes 50 * 0.5 + 25 = 50. A share of 5% or less, or a quality of 25 or less, is returned
// unchanged. Width and height must not be zero.
int AdjustedPhotoQuality(int quality, uint32_t photoBlocks, int width, int height) {
    const double share = double(photoBlocks) * 256.0 / (double(width) * double(height));
    if (share > 0.05 && quality > 25) {
        const int q = int((quality - 25) * (1.0 - share) + 25);
        return std::clamp(q, 25, 99);
    }
    return quality;
}

ScreenEncoder::ScreenEncoder() : ScreenEncoder(CreatePhotoBlockCoder()) {}

// A null coder is accepted: the classifier is told that there is none, and each use of m_photo
// here checks for it first.
ScreenEncoder::ScreenEncoder(std::unique_ptr<PhotoBlockCoding> photoCoder) : m_photo(std::move(photoCoder)) {}

ScreenEncoder::~ScreenEncoder() = default;

// Makes the colour tables ready before classification or palette building needs them. The code
// table is allocated on the first call and kept, so later calls only check it; a failed allocation
// returns 0 instead of throwing.
int ScreenEncoder::Prepare() {
    if (!ColourCoder::Instance())
        return 0;
    if (!m_colours)
        m_colours.reset(new (std::nothrow) ColourCodeTable());
    return m_colours ? 1 : 0;
}

// Drops the blocks, history and palette carried between frames, and empties the photo coder
// without destroying it. Parameters and the colour code table stay.
void ScreenEncoder::Reset() {
    m_blocks.Release();
    m_history = HashHistory{};
    m_palette.Forget();
    if (m_photo)
        m_photo->Reset();
}

// Returns 1 with the frame in `out`, or 0 with `out` empty. The picture is not const because the
// half-size path paints over its photo blocks.
int ScreenEncoder::Encode(CTPImage& picture, EncodedFrame& out) {
    out = EncodedFrame{};
    const int type = m_params.codingType;
    // A frame of an unknown coding type is one no decoder accepts: refuse it rather than report success.
    if (!IsValidCodingType(unsigned(type)))
        return 0;
    const int width = int(picture.Width());
    const int height = int(picture.Height());
    // Both sides must fit the header's 16-bit fields.
    if (!picture.HasPixels() || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return 0;
    if (!Prepare())
        return 0;
    const bool key = m_params.keyFrame != 0;
    // The history is kept per block position, so a delta frame must have the size of the frame
    // before it; a new size needs a key frame. A negative last width skips the check.
    if (!key && m_lastWidth >= 0 && (width != m_lastWidth || height != m_lastHeight))
        return 0;

    // Only whole blocks count: 1920 x 1080 gives 120 columns and 67 rows, 8040 blocks, and the
    // bottom 8 pixel rows belong to none. The largest picture has 4095 * 4095 blocks, which fits
    // an int.
    const int columns = width >> 4;
    const int rows = height >> 4;
    const int n = columns * rows;
    // A key frame always gets a new history; a delta frame gets one only when the existing one
    // does not match the block count.
    if ((key || m_history.Positions() != n) && !m_history.Create(n))
        return 0;
    if (!m_blocks.Allocate(n))
        return 0;
    // Must be set before CodeBlocks, which takes its pixel stride from m_lastWidth.
    m_lastWidth = width;
    m_lastHeight = height;

    ClassifyParameters cp;
    cp.codingType = type;
    cp.photoAllowed = m_params.photo != 0;
    cp.photoCoder = m_photo != nullptr;
    cp.keyFrame = key;
    cp.edgeThreshold = m_params.edgeThreshold;
    cp.changeMap = m_changeMap;
    cp.changeMapRows = m_changeMapRows;
    // Fills the block records and the statistics that all later steps read: the counts per state
    // size the streams and the histogram feeds the palette.
    if (!m_classifier.Classify(picture, cp, m_history, m_blocks, m_stats))
        return 0;

    // This has to wait for the classifier's photo block count, and must come before CodeBlocks
    // hands the first block to the photo coder.
    const int quality = std::clamp(m_params.quality, 1, 100);
    m_photoQuality = AdjustedPhotoQuality(quality, m_stats.count[kStatePhoto], width, height);
    if (m_photo)
        m_photo->SetQuality(m_photoQuality);

    if (m_params.halfSize)
        return EncodeHalfSize(picture, out) ? 1 : 0;

    bool sendPalette = false;
    if (type == kCodingPalette16 || type == kCodingPalette256) {
        const int entries = type == kCodingPalette16 ? 16 : 256;
        // Building and sending go together. The decoder keeps its palette until a frame brings
        // another, so a palette rebuilt but not sent would make its indices point at the wrong
        // colours. Without a rebuild, the blocks are coded with the palette sent earlier.
        sendPalette = m_stats.count[kStateMultiColour] > kPaletteRebuildMultiColourBlocks || !m_palette.present ||
                      key || m_palette.size != entries;
        if (sendPalette) {
            if (entries == 16)
                Build16EntryPalette(m_stats.histogram, *m_colours, m_palette);
            else
                Build256EntryPalette(m_stats.histogram, *m_colours, m_palette);
        }
    }

    // A block puts at most one symbol into each colour stream, so n symbols are enough there. Each
    // two-colour block adds 256 pattern bits and each multi-colour block 256 pixel symbols: ten
    // two-colour blocks need 2560 bits, or 320 bytes.
    const unsigned bits = unsigned(ColourSymbolBits(unsigned(type)));
    // Every stream is sized for the most it can receive, the partial last byte and the trailing zero byte
    // included.
    if (!m_blockMap.Start(size_t(SymbolStreamCapacity(uint64_t(n), 8)), 8) ||
        !m_firstColour.Start(size_t(SymbolStreamCapacity(uint64_t(n), bits)), bits) ||
        !m_secondColour.Start(size_t(SymbolStreamCapacity(uint64_t(n), bits)), bits) ||
        !m_pattern.Start(size_t(SymbolStreamCapacity(uint64_t(m_stats.count[kStateTwoColour]) * 256, 1)), 1) ||
        !m_pixels.Start(size_t(SymbolStreamCapacity(uint64_t(m_stats.count[kStateMultiColour]) * 256, bits)), bits))
        return 0;
    if (!CodeBlocks(columns, rows)) {
        // Blocks already handed to the photo coder must not leak into the next frame's photo
        // section.
        if (m_photo)
            m_photo->Reset();
        return 0;
    }
    const bool ok = WriteFrame(width, height, sendPalette, out);
    // Only after WriteFrame, which collects the photo section from the coder.
    if (m_photo)
        m_photo->Reset();
    if (!ok)
        out = EncodedFrame{};
    return ok ? 1 : 0;
}

// Symbol for the single colours of solid and two-colour blocks. It must agree with PixelSymbols on
// the coding type; for palette types the palette has to be in place, since the colour is first
// turned into a colour code and then into that code's index.
uint32_t ScreenEncoder::ColourSymbol(uint32_t colour) const {
    switch (m_params.codingType) {
    case kCodingGray:
    case kCodingGrayPhoto:
        return Gray16(colour);
    case kCodingPalette16:
    case kCodingPalette256:
        return m_palette.indexOfCode[ColourCoder::Instance()->CodeOf(colour)];
    case kCodingColourCode:
        return ColourCoder::Instance()->CodeOf(colour);
    default:
        return Rgb565(colour);
    }
}

// Symbols for one 16-pixel row of a multi-colour block. Palette and colour-code types reuse the
// codes stored with the block, 16 per row without gaps; the other types read the picture itself,
// where rows are `stride` pixels apart.
void ScreenEncoder::PixelSymbols(const BlockRecord& b, const uint16_t* codes, int row, int stride,
                                 uint16_t out[16]) const {
    const CPixel* pixels = b.pixels + size_t(row) * size_t(stride);
    const uint16_t* c = codes + row * kBlockSize;
    switch (m_params.codingType) {
    case kCodingGray:
    case kCodingGrayPhoto:
        for (int x = 0; x < 16; ++x)
            out[x] = uint16_t(Gray16(pixels[x].Word()));
        break;
    case kCodingPalette16:
    case kCodingPalette256:
        // The mask keeps the table index within 0..4095.
        for (int x = 0; x < 16; ++x)
            out[x] = m_palette.indexOfCode[c[x] & 4095];
        break;
    case kCodingColourCode:
        std::memcpy(out, c, 16 * sizeof(uint16_t));
        break;
    default:
        m_rgb565Row(pixels, out);
        break;
    }
}

// Feeds the streams row by row, left to right. Returns false as soon as a stream refuses a symbol.
bool ScreenEncoder::CodeBlocks(int columns, int rows) {
    const int stride = int(m_lastWidth);
    const bool chrominance = m_params.codingType != kCodingGrayPhoto;
    uint16_t piece[16];
    for (int r = 0; r < rows; ++r) {
        const int rowStart = r * columns;
        // Every block gets a map entry, even one that adds nothing else, so the position of all
        // other data follows from the map alone.
        for (int c = 0; c < columns; ++c)
            if (!m_blockMap.Put(m_blocks[rowStart + c].state))
                return false;
        int c = 0;
        while (c < columns) {
            const BlockRecord& b = m_blocks[rowStart + c];
            const uint8_t state = b.state;
            if (state == kStateSolid) {
                if (!m_firstColour.Put(ColourSymbol(b.firstColour)))
                    return false;
                ++c;
                continue;
            }
            if (state == kStatePhoto) {
                // Photo blocks put nothing into the symbol streams; the coder gathers them until
                // WriteFrame asks for its section.
                if (m_photo)
                    m_photo->CodeBlock(b.pixels, stride, chrominance);
                ++c;
                continue;
            }
            if (state != kStateTwoColour && state != kStateMultiColour) {
                ++c;
                continue;
            }
            // A run: consecutive blocks of this row in the same state, coded as one strip 16 * length wide.
            int end = c + 1;
            // The limit on `end` stops a run at the edge of the picture, so a strip never wraps
            // into the next block row.
            while (end < columns && m_blocks[rowStart + end].state == state)
                ++end;
            if (state == kStateTwoColour) {
                for (int i = c; i < end; ++i) {
                    const BlockRecord& rb = m_blocks[rowStart + i];
                    if (!m_firstColour.Put(ColourSymbol(rb.firstColour)) ||
                        !m_secondColour.Put(ColourSymbol(rb.secondColour)))
                        return false;
                }
                // The strip is written one pixel line at a time across all its blocks, not block
                // by block: a run of three gives 16 lines of 48 bits.
                for (int py = 0; py < kBlockSize; ++py) {
                    for (int i = c; i < end; ++i) {
                        const uint16_t* codes = m_blocks.Codes(rowStart + i) + py * kBlockSize;
                        const uint16_t second = m_blocks[rowStart + i].secondCode;
                        // 1 marks the second colour; every other code counts as the first.
                        for (int x = 0; x < 16; ++x)
                            piece[x] = codes[x] == second;
                        if (!m_pattern.PutPiece(piece))
                            return false;
                    }
                }
            } else {
                for (int py = 0; py < kBlockSize; ++py) {
                    for (int i = c; i < end; ++i) {
                        PixelSymbols(m_blocks[rowStart + i], m_blocks.Codes(rowStart + i), py, stride, piece);
                        if (!m_pixels.PutPiece(piece))
                            return false;
                    }
                }
            }
            c = end;
        }
    }
    return true;
}

// Lays out header, block map, palette, colour, pattern, pixel and photo sections, then the
// trailer. `out` is touched only once everything has succeeded.
bool ScreenEncoder::WriteFrame(int width, int height, bool sendPalette, EncodedFrame& out) {
    const int type = m_params.codingType;
    const int n = m_blocks.Count();
    const uint32_t photoBlocks = m_stats.count[kStatePhoto];
    const bool photoSection = type >= kCodingGrayPhoto && m_params.photo && photoBlocks > 0 && m_photo;

    // One allocation for the whole frame, sized from the streams: the usual estimate, or the most zlib can make
    // of these streams when that is more, so that a frame never fails for want of room.
    uint64_t estimate = type == kCodingGray ? uint64_t(m_pattern.Length()) + uint64_t(n) + 256
                                            : uint64_t(m_pattern.Length()) + m_pixels.Length() + 1024ull * photoBlocks +
                                                  2ull * uint64_t(n) + 2048;
    estimate = estimate * 11 / 10;
    const uint64_t bound =
        kFrameHeaderSize + kFrameTrailerSize + SectionCompressor::Bound(m_blockMap.Length()) +
        SectionCompressor::Bound(kPalette256MaxBytes) + SectionCompressor::Bound(m_firstColour.Length()) +
        SectionCompressor::Bound(m_secondColour.Length()) + SectionCompressor::Bound(m_pattern.Length()) +
        SectionCompressor::Bound(m_pixels.Length()) + 1024ull * photoBlocks;
    const size_t capacity = size_t(std::max(estimate, bound));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer)
        return false;
    uint8_t* const frame = buffer.get();
    // Header space is skipped for now, because its size fields are known only after the sections
    // are written.
    size_t pos = kFrameHeaderSize;
    // Room left for sections; the 4 trailing bytes are kept free.
    auto spaceLeft = [&]() { return capacity - kFrameTrailerSize - pos; };

    FrameHeader header;
    header.deltaFlag = m_params.keyFrame ? kKeyFrame : kDeltaFrame;
    header.width = uint16_t(width);
    header.height = uint16_t(height);
    header.codingType = uint8_t(type);
    // The adjusted quality, the same value the photo coder was given, not the one requested.
    header.quality = uint8_t(m_photoQuality);

    // A key frame codes the whole screen at once: it takes the quicker deflate.
    const SectionEffort effort = m_params.keyFrame ? SectionEffort::Quick : SectionEffort::Thorough;
    size_t size = m_deflate.Compress(frame + pos, std::min(spaceLeft(), kBlockMapMaxCompressed), m_blockMap.Data(),
                                     m_blockMap.Length(), effort);
    if (!size)
        return false;
    header.blockMapSize = uint16_t(size);
    pos += size;

    if (sendPalette) {
        if (type == kCodingPalette16) {
            // WritePalette16 is given no buffer size, so the room is checked here. This palette is
            // stored as it is, while the 256-entry one is deflated.
            if (spaceLeft() < kPalette16Bytes)
                return false;
            std::array<uint16_t, kPalette16Entries> codes;
            std::copy_n(m_palette.codes.begin(), kPalette16Entries, codes.begin());
            WritePalette16(codes, frame + pos);
            size = kPalette16Bytes;
        } else {
            Palette codes;
            std::copy_n(m_palette.codes.begin(), kPalette256Entries, codes.begin());
            const std::vector<uint8_t> differences = EncodePaletteDifferences(codes, m_palette.used);
            size = m_deflate.Compress(frame + pos, spaceLeft(), differences.data(), differences.size(), effort);
            if (!size || size > 0xFFFF)
                return false;
        }
        header.paletteSize = uint16_t(size);
        pos += size;
    }

    // Type 1 always carries the first-colour and pattern sections; otherwise a stream nothing went into is left out.
    struct Section {
        const SymbolWriter& stream;
        bool always;
        // The largest value the matching header field holds: 16 bits for the colour sections, 32
        // for pattern and pixels. A bigger section fails the frame instead of being cut by the
        // casts below.
        uint64_t limit;
        uint64_t* field;
    };
    // A section that is left out keeps size 0 in the header.
    uint64_t firstSize = 0, secondSize = 0, patternSize = 0, pixelSize = 0;
    // The order here is the order of the sections in the frame.
    const Section sections[] = {
        {m_firstColour, type == kCodingGray, 0xFFFF, &firstSize},
        {m_secondColour, false, 0xFFFF, &secondSize},
        {m_pattern, type == kCodingGray, 0xFFFFFFFFull, &patternSize},
        {m_pixels, false, 0xFFFFFFFFull, &pixelSize},
    };
    for (const Section& s : sections) {
        if (s.stream.Empty() && !s.always)
            continue;
        size = m_deflate.Compress(frame + pos, spaceLeft(), s.stream.Data(), s.stream.Length(), effort);
        if (!size || size > s.limit)
            return false;
        *s.field = size;
        pos += size;
    }
    header.firstColourSize = uint16_t(firstSize);
    header.secondColourSize = uint16_t(secondSize);
    header.patternSize = uint32_t(patternSize);
    header.pixelSize = uint32_t(pixelSize);

    if (photoSection) {
        const int64_t photoSize = m_photo->BuildSection(frame + pos, spaceLeft());
        // Zero or less counts as failure, since this point is reached only with photo blocks to
        // write.
        if (photoSize <= 0 || uint64_t(photoSize) > spaceLeft() || uint64_t(photoSize) > 0xFFFFFFFFull)
            return false;
        header.photoSize = uint32_t(photoSize);
        pos += size_t(photoSize);
    }

    // spaceLeft never offered these bytes to a section, so they always fit.
    std::memset(frame + pos, 0, kFrameTrailerSize);
    pos += kFrameTrailerSize;
    WriteFrameHeader(header, frame);
    out.bytes = std::move(buffer);
    // The length used, which can be well below the buffer's allocated capacity.
    out.length = pos;
    return true;
}

// Relies on Encode having classified the full-size picture: the block states say which blocks to
// flatten. Odd sides round down, so 1367 pixels become 683.
bool ScreenEncoder::EncodeHalfSize(CTPImage& picture, EncodedFrame& out) {
    const int width = int(picture.Width());
    const int height = int(picture.Height());
    // Photo blocks are not coded at half size: they are flattened to their average colour first.
    for (int i = 0; i < m_blocks.Count(); ++i) {
        const BlockRecord& b = m_blocks[i];
        if (b.state != kStatePhoto)
            continue;
        const CPixel fill = CPixel::FromWord(b.firstColour);
        // The block's pixels lie inside the picture, so this overwrites the caller's image, and
        // the resampler below then reads the flat colour.
        for (int y = 0; y < kBlockSize; ++y)
            std::fill_n(b.pixels + size_t(y) * size_t(width), kBlockSize, fill);
    }
    // A side of one pixel would halve to nothing.
    if (width / 2 == 0 || height / 2 == 0)
        return false;
    // Create reports success as 0, the reverse of Encode and Prepare.
    if (m_halfPicture.Create(uint32_t(width / 2), uint32_t(height / 2)) != 0)
        return false;
    if (!ResampleImage(picture, m_halfPicture, width / 2, height / 2, 0, 0, width, height))
        return false;
    // A fresh encoder for every frame: no history or palette of its own outlasts the frame.
    ScreenEncoder half(m_photo ? CreatePhotoBlockCoder() : nullptr);
    EncoderParameters p = m_params;
    // Without this the inner encoder would halve the picture again, and so on down.
    p.halfSize = 0;
    if (p.codingType == kCodingGray)
        p.edgeThreshold = kHalfSizeGrayEdgeThreshold;
    half.SetParameters(p);
    return half.Encode(m_halfPicture, out) != 0;
}

} // namespace scv2
