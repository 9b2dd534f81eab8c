/*
 * Adapts scv2::ScreenDecoder to the FrameDecoder interface, passing frames through and setting the
 * memory limit once, at construction, before a frame can arrive.
 */
#include "station/ScreenFrameDecoder.h"

#include "common/codec/ScreenDecoder.h"
#include "station/ChannelMemoryBudget.h"

namespace {

class ScreenFrameDecoder : public FrameDecoder {
public:
    // The channel shows a front picture while the decoder draws into the back one: both count.
    ScreenFrameDecoder() { m_decoder.SetMemoryLimit(channelmemory::kDecoderBytes, 2); }
    int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) override {
        return m_decoder.Decode(frame, length, picture);
    }
    bool OverMemoryBudget() const override { return m_decoder.OverMemoryLimit(); }
    int DecodeKept(const uint8_t* frame, uint32_t length, CTPImage& picture, bool pictureHoldsLastFrame,
                   const std::vector<uint8_t>** changedRows) override {
        // Decoding comes first, so the rows are fetched after this frame has been processed. The
        // caller receives a pointer rather than a copy and does not own the rows; it is set
        // whatever the result.
        const int result = m_decoder.Decode(frame, length, picture, pictureHoldsLastFrame);
        *changedRows = &m_decoder.ChangedBlockRows();
        return result;
    }

private:
    scv2::ScreenDecoder m_decoder;
};

} // namespace

std::unique_ptr<FrameDecoder> MakeScreenFrameDecoder() { return std::make_unique<ScreenFrameDecoder>(); }
