#pragma once
// A channel's frame decoder: the system's SCV2 screen decoder behind the decode thread's FrameDecoder interface,
// held to the channel's memory budget. The channel and the decode thread see only the interface, so tests can put a
// decoder of their own in its place (StationChannel's hooks).

#include "common/codec/ScreenDecoder.h"
#include "station/FrameDecoder.h"
#include "station/VideoRegionPainter.h"

class ScreenFrameDecoder final : public FrameDecoder {
public:
    ScreenFrameDecoder();

    int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) override;
    int DecodeKept(const uint8_t* frame, uint32_t length, CTPImage& picture, bool pictureHoldsLastFrame,
                   const std::vector<uint8_t>** changedRows) override;
    bool OverMemoryBudget() const override;
    int DecodeRegion(uint32_t type, const uint8_t* payload, uint32_t length, CTPImage& picture,
                     const std::vector<uint8_t>** changedRows) override;

private:
    scv2::ScreenDecoder m_decoder;
    VideoRegionPainter m_regions;
    std::vector<uint8_t> m_rows; // the frame's changed block rows and the region's
};
