#pragma once
// ScreenDecoder: turns SCV2 frames back into pictures. The station keeps one per presenter channel and hands
// it every received video payload in arrival order, with the channel's picture, which is updated in place.
//
// Lifecycle: starts empty, so the first frame it accepts is a key frame. The block history and the palette
// persist between calls; a key frame recreates the history; a palette lasts until a frame brings another. One
// thread at a time; the picture must not be drawn while decode runs on it.

#include "common/codec/BlockHistory.h"
#include "common/codec/ColourSymbols.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/PaletteCoding.h"
#include "common/codec/photo/PhotoDecoder.h"
#include "common/image/CTPImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
namespace scv2 {

class ScreenDecoder {
public:
    // Frames wider or higher than this are refused: the picture and the history of a 65535 x 65535 frame
    // would need tens of gigabytes. 8K screens fit.
    static constexpr uint32_t kMaxDimension = 8192;

    // The photo path is the fast one but for tests that hold it to the reference.
    explicit ScreenDecoder(scv2::PhotoDecoder::Path photoPath = scv2::PhotoDecoder::Path::Fast);
    ~ScreenDecoder();
    ScreenDecoder(const ScreenDecoder&) = delete;
    ScreenDecoder& operator=(const ScreenDecoder&) = delete;

    // Decodes one frame of `length` bytes into `picture` (created or kept at the frame's size). 1 on success,
    // 0 when the frame is rejected. A frame rejected before its blocks are drawn leaves picture and history
    // as they were (a palette it carried and that was read whole is kept); a pixel naming an unusable palette
    // entry stops the frame there, with the blocks before it drawn. Nothing in the frame can make the decoder
    // read outside the `length` bytes.
    int Decode(const uint8_t* frame, size_t length, CTPImage& picture);
    // The same, for a caller that keeps the picture exactly as the previous decode left it (nothing drawn into
    // it since) and says so with `pictureHoldsLastFrame`: the ordinary "unchanged" blocks then cost nothing,
    // because the picture already holds their pixels. The pixels are those of the plain call in every case; a
    // frame that failed part way, or a picture of another size, makes the next frame copy them all the same.
    int Decode(const uint8_t* frame, size_t length, CTPImage& picture, bool pictureHoldsLastFrame);

    // Block rows (16 pixel rows each) that the last decode wrote into, 1 per changed row; rows of 0 hold what
    // they held before the call. Sized to the frame's block rows.
    const std::vector<uint8_t>& ChangedBlockRows() const { return m_changedRows; }

    // At most this many bytes for the picture, the inflated sections and the block history together. A frame
    // that would need more is rejected before the memory is taken, and OverMemoryLimit() then says so (the
    // decoder's owner should give up on the stream). Unlimited unless set. `pictureCopies` is how many pictures of
    // the frame's size the owner keeps in all, the one decoded into among them; each counts against the limit.
    void SetMemoryLimit(size_t bytes, unsigned pictureCopies = 1) {
        m_memoryLimit = bytes;
        m_pictureCopies = pictureCopies ? pictureCopies : 1;
    }
    bool OverMemoryLimit() const { return m_overMemoryLimit; }

    // What the last accepted or attempted frame said (for tools).
    const scv2::FrameHeader& Header() const { return m_header; }
    bool HasPalette() const { return m_hasPalette; }
    const scv2::Palette& CurrentPalette() const { return m_palette; }

private:
    struct Frame;
    template <class Colours> int RenderRows(Frame& f, const Colours& colours, CTPImage& picture);
    bool FitsMemoryLimit(const scv2::FrameHeader& h, uint64_t blocks, uint64_t area, int bits);
    int DecodeFrame(const uint8_t* frame, size_t length, CTPImage& picture, bool pictureHoldsLastFrame);
    int RenderFrame(Frame& f, CTPImage& picture);

    scv2::FrameHeader m_header;
    scv2::ColourCodeTable m_colourTable;
    std::array<uint32_t, scv2::kColourCodeCount> m_colourWords; // the same table as pixel words
    scv2::Palette m_palette{};
    bool m_hasPalette = false;
    scv2::BlockHistory m_history;
    scv2::PhotoDecoder m_photo;
    // The inflated sections of the frame being decoded. Emptied for every frame; their buffers stay, so that
    // pages are not faulted in afresh for every frame.
    std::unique_ptr<Frame> m_frame;
    size_t m_memoryLimit = SIZE_MAX;
    bool m_overMemoryLimit = false;
    unsigned m_pictureCopies = 1;
    // Whether the last frame drew all of its blocks: after one that stopped part way, some blocks in the picture
    // are not what their history says, so the next frame copies its unchanged blocks again.
    bool m_lastFrameWhole = true;
    bool m_skipUnchanged = false; // for the frame being drawn
    std::vector<uint8_t> m_changedRows;
};

} // namespace scv2
