#pragma once
// The messages that carry a moving part of the screen as H.264 beside the SCV2 frames of the rest, between a
// presenter and a station that both announce kFeatureVideoRegions. A region message goes just before the SCV2
// frame it belongs to, which shows the region's rectangle as a flat fill; the station draws the decoded region over
// that frame before showing it, so its picture is the SCV2 frame outside the rectangle and the video inside.
//
//   type  message          direction            payload
//    40   region picture   presenter → station  the header below, then one H.264 access unit (Annex B)
//    41   region ended     presenter → station  4 bytes: 0, reserved (the next SCV2 frames cover the rectangle)
//
// Region picture header, little-endian:
//   offset  size  field
//      0     2    x      the rectangle in the frame's pixels: x, y even; width and height even, 16 to 4096
//      2     2    y
//      4     2    width
//      6     2    height
//      8     1    flags: bit 0 = the access unit starts a new stream (an IDR picture: the decoder starts over)
//      9     3    0, reserved
//     12     -    the access unit, 1 to kMaxAccessUnitBytes bytes
// A payload shorter than 13 bytes, longer than 12 + kMaxAccessUnitBytes, or with a rectangle outside these limits
// is rejected as a whole (the station then ignores it: the next stream start repairs the picture).
// Both are sent uncompressed (the access unit is already compressed), value field = payload length, extra 0.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace video_region {

constexpr uint16_t kRegionPicture = 40;
constexpr uint16_t kRegionEnded = 41;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxAccessUnitBytes = 2u << 20;
constexpr int kMinSide = 16;
constexpr int kMaxSide = 4096;
constexpr int kMaxCorner = 8192;
constexpr uint8_t kFlagStreamStart = 1;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const Rect&) const = default;
};

// Whether a rectangle may travel in a region picture (the limits above).
bool IsValidRect(const Rect& r);

struct RegionPicture {
    Rect rect;
    bool streamStart = false;
    const uint8_t* accessUnit = nullptr; // into the parsed payload
    size_t accessUnitBytes = 0;
};

// The payload of a region picture; empty when the rectangle or the access unit is outside the limits.
std::vector<uint8_t> BuildRegionPicture(const Rect& rect, bool streamStart, const uint8_t* accessUnit,
                                        size_t accessUnitBytes);
// True and *out filled when the payload is a well-formed region picture; false (and *out untouched) otherwise.
bool ParseRegionPicture(const uint8_t* payload, size_t length, RegionPicture* out);

std::vector<uint8_t> BuildRegionEnded();
// True for a payload of 4 to 64 bytes.
bool ParseRegionEnded(const uint8_t* payload, size_t length);

} // namespace video_region
