#include "station/ScreenFrameDecoder.h"

#include "station/ChannelMemoryBudget.h"

// The channel shows a front picture while the decoder draws into the back one: both count.
ScreenFrameDecoder::ScreenFrameDecoder() {
    m_decoder.SetMemoryLimit(channelmemory::kDecoderBytes, 2);
}

int ScreenFrameDecoder::Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) {
    return m_decoder.Decode(frame, length, picture);
}

int ScreenFrameDecoder::DecodeKept(const uint8_t* frame, uint32_t length, CTPImage& picture, bool pictureHoldsLastFrame,
                                   const std::vector<uint8_t>** changedRows) {
    const int result = m_decoder.Decode(frame, length, picture, pictureHoldsLastFrame);
    *changedRows = &m_decoder.ChangedBlockRows();
    // The region picture that came before this frame goes over its flat fill before anyone sees the frame.
    if (result) {
        m_rows = m_decoder.ChangedBlockRows();
        if (m_regions.DrawKept(picture, m_rows))
            *changedRows = &m_rows;
    }
    return result;
}

bool ScreenFrameDecoder::OverMemoryBudget() const {
    return m_decoder.OverMemoryLimit();
}

int ScreenFrameDecoder::DecodeRegion(uint32_t type, const uint8_t* payload, uint32_t length, CTPImage& picture,
                                     const std::vector<uint8_t>** changedRows) {
    (void)picture;
    *changedRows = nullptr;
    // Kept for the frame that follows; nothing is drawn (or published) now.
    m_regions.Take(type, payload, length);
    return 0;
}
