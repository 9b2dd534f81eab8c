#pragma once
// The presenter's side of video regions, between a grab and its SCV2 encode: it follows which 64 x 64 tiles of
// the screen changed and whether they look like photographs, lets VideoRegionRule pick the region, codes the
// region's pixels as H.264 and hands the SCV2 encoder a copy of the frame with the region filled flat, so the SCV2
// frame carries the rest (exact) and the region costs it nothing. When the region ends, its rows are marked
// changed, so the next SCV2 frame covers them again with the screen's pixels. The rule's rectangle is made of
// whole tiles; the region is that rectangle cut down to the pixels that changed since the grab before (inward to
// even sides), so the text around a video window is not in it.
//
// The region message goes out just before the SCV2 frame it belongs to (the station keeps it and draws it over that
// frame before showing it). A key frame restarts the region's stream with an IDR picture, since the station may
// have started over.
//
// Threads: the capture thread alone.

#include "common/codec/VideoRegionCodec.h"
#include "common/codec/VideoRegionMessage.h"
#include "common/codec/VideoRegionRule.h"
#include "common/image/CTPImage.h"

#include <cstdint>
#include <memory>
#include <vector>

class VideoRegionSender {
public:
    // The region's H.264 budget: this many bits per pixel and picture, at least kMinBitrate.
    static constexpr double kBitsPerPixel = 0.1;
    static constexpr int kMinBitrate = 500'000;
    // What the region is filled with in the SCV2 frame.
    static constexpr CPixel kFill{0, 0, 0, 0};

    explicit VideoRegionSender(std::unique_ptr<RegionVideoEncoder> encoder);

    // After a grab of `frame` with its change map (block rows of 16 pixel rows): the picture the SCV2 encoder is
    // to code, `frame` itself or the copy with the region filled. May mark more rows in changeMap.
    CTPImage& Prepare(CTPImage& frame, uint8_t* changeMap, size_t mapRows, int frameRate, bool keyFrame);
    // The region message that goes before the SCV2 frame just encoded; false when there is none.
    bool TakeMessage(uint16_t* type, std::vector<uint8_t>* payload);
    // Ends the region without a message (a new connection, regions no longer taken); the next Prepare starts
    // from nothing.
    void Forget();
    const video_region::Rect& Region() const { return m_active; }

private:
    void MarkRows(const video_region::Rect& r, uint8_t* changeMap, size_t mapRows) const;
    void TrackTiles(const CTPImage& frame, const uint8_t* changeMap, size_t mapRows);
    // The part of `box` whose pixels differ between the frame and m_last, with even sides; empty when too small.
    video_region::Rect Trim(const video_region::Rect& box, const CTPImage& frame) const;
    void KeepLast(const CTPImage& frame, const uint8_t* changeMap, size_t mapRows);

    std::unique_ptr<RegionVideoEncoder> m_encoder;
    VideoRegionRule m_rule;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint64_t> m_tileHashes;
    std::vector<uint8_t> m_changed;
    std::vector<uint8_t> m_photo;
    std::vector<uint8_t> m_photoAge; // changes since the tile's look was last asked, modulo 256
    video_region::Rect m_ruleBox;    // the rule's rectangle the active region was cut from
    video_region::Rect m_active;
    CTPImage m_last; // the frame of the last Prepare, in the rows of changing photo-like tiles
    std::vector<uint8_t> m_wantedRows;
    bool m_lastCurrent = false;
    CTPImage m_scv;
    bool m_scvCurrent = false; // m_scv holds the frame outside the region as of the last Prepare
    bool m_hasMessage = false;
    uint16_t m_messageType = 0;
    std::vector<uint8_t> m_message;
    std::vector<uint8_t> m_unit;
};
