#pragma once
// The station's side of video regions: decodes each region picture with OpenH264's decoder straight into the
// channel's picture, over the flat fill the SCV2 frame before it left there. A stream starts at a picture flagged
// as its start (the decoder starts over); pictures of another rectangle than the stream's, pictures that do not
// fit the channel's picture and broken pictures draw nothing, and the region stays as it was until the next start.
// A region-ended message forgets the stream (the SCV2 frames after it cover the rectangle again).
//
// Threads: the channel's decode thread (one at a time, in arrival order, like its frames).

#include "common/codec/VideoRegionMessage.h"
#include "common/image/CTPImage.h"
#include "platform/openh264/OpenH264RegionCoder.h"

#include <cstdint>
#include <vector>

class VideoRegionPainter {
public:
    // One region message of `type` (40 or 41). True when the picture was drawn into; *changedRows then names the
    // block rows (16 pixel rows) it changed.
    bool Take(uint32_t type, const uint8_t* payload, uint32_t length, CTPImage& picture,
              const std::vector<uint8_t>** changedRows);

private:
    OpenH264RegionDecoder m_decoder;
    video_region::Rect m_stream; // the rectangle of the stream in progress; empty: none
    std::vector<uint8_t> m_rows;
};
