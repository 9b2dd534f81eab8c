#include "common/codec/VideoRegionMessage.h"

#include <algorithm>

namespace video_region {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, int value) {
    out[at] = uint8_t(value & 0xFF);
    out[at + 1] = uint8_t((value >> 8) & 0xFF);
}

int Get16(const uint8_t* p) {
    return int(p[0]) | int(p[1]) << 8;
}

} // namespace

bool IsValidRect(const Rect& r) {
    return r.x >= 0 && r.y >= 0 && r.x % 2 == 0 && r.y % 2 == 0 && r.x < kMaxCorner && r.y < kMaxCorner &&
           r.width >= kMinSide && r.height >= kMinSide && r.width <= kMaxSide && r.height <= kMaxSide &&
           r.width % 2 == 0 && r.height % 2 == 0;
}

std::vector<uint8_t> BuildRegionPicture(const Rect& rect, bool streamStart, const uint8_t* accessUnit,
                                        size_t accessUnitBytes) {
    if (!IsValidRect(rect) || !accessUnit || accessUnitBytes == 0 || accessUnitBytes > kMaxAccessUnitBytes)
        return {};
    std::vector<uint8_t> out(kHeaderSize + accessUnitBytes, 0);
    Put16(out, 0, rect.x);
    Put16(out, 2, rect.y);
    Put16(out, 4, rect.width);
    Put16(out, 6, rect.height);
    out[8] = streamStart ? kFlagStreamStart : 0;
    std::copy(accessUnit, accessUnit + accessUnitBytes, out.begin() + kHeaderSize);
    return out;
}

bool ParseRegionPicture(const uint8_t* payload, size_t length, RegionPicture* out) {
    if (!payload || length <= kHeaderSize || length > kHeaderSize + kMaxAccessUnitBytes)
        return false;
    const Rect rect{Get16(payload), Get16(payload + 2), Get16(payload + 4), Get16(payload + 6)};
    if (!IsValidRect(rect))
        return false;
    out->rect = rect;
    out->streamStart = (payload[8] & kFlagStreamStart) != 0;
    out->accessUnit = payload + kHeaderSize;
    out->accessUnitBytes = length - kHeaderSize;
    return true;
}

std::vector<uint8_t> BuildRegionEnded() {
    return std::vector<uint8_t>(4, 0);
}

bool ParseRegionEnded(const uint8_t* payload, size_t length) {
    return payload && length >= 4 && length <= 64;
}

} // namespace video_region
