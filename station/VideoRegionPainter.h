#pragma once
// The station's side of video regions: decodes each region picture with OpenH264's decoder and draws it into the
// channel's picture over the flat fill of the SCV2 frame that follows it, before that frame is published, so the
// fill is never shown. A stream starts at a picture flagged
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
    // One region message of `type` (40 or 41): a picture is decoded and kept for the next frame. false when it
    // was not (a broken or unexpected picture, or the end of the region).
    bool Take(uint32_t type, const uint8_t* payload, uint32_t length);
    // After the frame that follows a region picture was decoded into `picture`: draws the kept region picture
    // into it and marks its block rows (16 pixel rows) in `changedRows` (sized to the picture's block rows). false
    // when nothing was kept or it does not fit the picture.
    bool DrawKept(CTPImage& picture, std::vector<uint8_t>& changedRows);

private:
    OpenH264RegionDecoder m_decoder;
    video_region::Rect m_stream; // the rectangle of the stream in progress; empty: none
    std::vector<CPixel> m_kept;  // the decoded region picture waiting for its frame
    video_region::Rect m_keptRect;
    bool m_haveKept = false;
};
