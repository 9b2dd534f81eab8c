#pragma once
// The screen encoder: one captured picture in, one SCV2 frame out.
//
// Per frame: classify the blocks (BlockClassifier), lower the photo quality when much of the screen is
// photographic, choose or reuse the palette (types 2 and 4), code every block into its symbol stream, have the photo
// coder code the photo blocks, compress the streams into one output buffer behind the 36-byte header and end the
// frame with 4 zero bytes. In half-size mode a half-size copy is encoded by a fresh encoder instead.
//
// Contract with the caller: frames reach the decoder in the order they were encoded, none left out. A frame that is
// encoded but not delivered (or an encode that fails) leaves the hash history ahead of the decoder's, so the next
// frame must be a key frame; the picture size stays the same between key frames.

#include "common/codec/BlockClassifier.h"
#include "common/codec/HashHistory.h"
#include "common/codec/PaletteBuilder.h"
#include "common/codec/Rgb565Symbols.h"
#include "common/codec/SectionCompressor.h"
#include "common/codec/SymbolWriter.h"
#include "common/codec/photo/PhotoBlockCoding.h"
#include "common/image/CTPImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

// The seven values set together before each frame, in this order.
struct EncoderParameters {
    int codingType = 5;      // 1..6
    int photo = 1;           // photo coding allowed
    int quality = 30;        // 1..100
    int halfSize = 0;        // encode a half-width, half-height copy
    int keyFrame = 1;        // 1 = key frame, 0 = delta frame
    int edgeThreshold = 110; // edge count above which a many-coloured block is photographic
    int reserved = 0;

    bool operator==(const EncoderParameters&) const = default;
};

// An encoded frame; the caller owns it.
struct EncodedFrame {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
};

// The photo quality q' for quality q when `photoBlocks` of the picture's blocks are photo blocks: with more than 5 %
// of the picture photographic and q above 25, q' = (q - 25)(1 - share) + 25, truncated and kept within 25..99.
int AdjustedPhotoQuality(int quality, uint32_t photoBlocks, int width, int height);

class ScreenEncoder {
public:
    // Uses the system's photo coder (CreatePhotoBlockCoder).
    ScreenEncoder();
    // Uses `photoCoder`; null means no photo blocks are made (photographic blocks are then sent pixel by pixel
    // while the photo switch is on).
    explicit ScreenEncoder(std::unique_ptr<PhotoBlockCoding> photoCoder);
    ~ScreenEncoder();
    ScreenEncoder(const ScreenEncoder&) = delete;
    ScreenEncoder& operator=(const ScreenEncoder&) = delete;

    // Builds the colour tables; nonzero on success. Encode does it itself when needed.
    int Prepare();
    void SetParameters(const EncoderParameters& p) { m_params = p; }
    const EncoderParameters& Parameters() const { return m_params; }
    // One byte per block row, 0 = unchanged since the previous picture; null for none. The map is read during
    // Encode and must stay valid until then. Rows past `rows` count as changed.
    void SetChangeMap(const uint8_t* map, size_t rows) {
        m_changeMap = map;
        m_changeMapRows = map ? rows : 0;
    }

    // Encodes `picture` (coding type 1 and half-size mode write into it). Nonzero on success with the frame in
    // `out`; 0 on failure, and then `out` is left empty.
    int Encode(CTPImage& picture, EncodedFrame& out);

    // Releases the block table, empties the hash history, forgets the palette; the next frame must be a key frame.
    void Reset();

    // What the last Encode found, for tools and tests.
    const FrameStatistics& Statistics() const { return m_stats; }
    const BlockTable& Blocks() const { return m_blocks; }
    const EncoderPalette& CurrentPalette() const { return m_palette; }
    int PhotoQuality() const { return m_photoQuality; }
    bool HasPhotoCoder() const { return m_photo != nullptr; }

private:
    bool EncodeHalfSize(CTPImage& picture, EncodedFrame& out);
    bool CodeBlocks(int columns, int rows);
    uint32_t ColourSymbol(uint32_t colour) const;
    void PixelSymbols(const BlockRecord& b, const uint16_t* codes, int row, int stride, uint16_t out[16]) const;
    bool WriteFrame(int width, int height, bool sendPalette, EncodedFrame& out);

    EncoderParameters m_params;
    const uint8_t* m_changeMap = nullptr;
    size_t m_changeMapRows = 0;
    std::unique_ptr<PhotoBlockCoding> m_photo;
    std::unique_ptr<ColourCodeTable> m_colours;
    BlockClassifier m_classifier;
    Rgb565RowFunction m_rgb565Row = Rgb565Row();

    HashHistory m_history;
    BlockTable m_blocks;
    FrameStatistics m_stats;
    EncoderPalette m_palette;
    CTPImage m_halfPicture;
    int m_lastWidth = -1; // picture size of the previous frame; -1 before the first one
    int m_lastHeight = -1;
    int m_photoQuality = 0;

    SymbolWriter m_blockMap;
    SymbolWriter m_firstColour;
    SymbolWriter m_secondColour;
    SymbolWriter m_pattern;
    SymbolWriter m_pixels;
    SectionCompressor m_deflate;
};

} // namespace scv2
