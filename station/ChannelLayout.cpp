/*
 * Computes rectangles in integer arithmetic: one area per channel, then the picture and its label
 * inside an area. A picture or area without size cannot be scaled and gives the area back
 * unchanged.
 */
#include "station/ChannelLayout.h"

ChannelLayout LayoutChannels(int count, const LayoutRect& client) {
    ChannelLayout layout;
    const int left = client.left, top = client.top, right = client.right, bottom = client.bottom;
    // Rounded so that an odd column goes to the left half: 0 to 101 splits at 101 - 50 = 51.
    const int xm = right - (right - left) / 2;
    if (count <= 0)
        return layout;
    if (count == 1) {
        layout.areas.push_back(client);
        return layout;
    }
    if (count == 2) {
        layout.areas.push_back({left, top, xm, bottom});
        layout.areas.push_back({xm, top, right, bottom});
        return layout;
    }
    // The upper row ends at ya and the lower one starts at yb: for 0 to 101 these are 51 and 50,
    // so both cover row 50.
    const int ya = bottom - (bottom - top) / 2;
    const int yb = (top + bottom) / 2;
    layout.areas.push_back({left, top, xm, ya});
    layout.areas.push_back({xm, top, right, ya});
    layout.areas.push_back({left, yb, xm, bottom});
    if (count == 3) {
        layout.hasBlackArea = true;
        layout.blackArea = {xm, yb, right, bottom};
    } else {
        layout.areas.push_back({xm, yb, right, bottom});
    }
    return layout;
}

uint32_t ShownFrameHeight(uint32_t frameHeight) {
    // Screen heights in use that are not whole blocks.
    static constexpr uint32_t kCommonHeights[] = {360, 540, 600, 900, 1050, 1080, 1620, 1800};
    for (uint32_t h : kCommonHeights)
        if ((h + 15) / 16 * 16 == frameHeight)
            return h;
    return frameHeight;
}

LayoutRect FitPicture(uint32_t width, uint32_t height, const LayoutRect& area, bool stretch) {
    const int64_t aw = area.right - area.left, ah = area.bottom - area.top;
    if (stretch || width == 0 || height == 0 || aw <= 0 || ah <= 0)
        return area;
    int64_t w = aw, h = ah;
    // Cross-multiplied in 64 bits to compare aspect ratios without dividing. For 1920 x 1080 in
    // 1000 x 1000, 1920000 > 1080000, so the height is (1080000 + 960) / 1920 = 563, rounded to
    // nearest.
    if (int64_t(width) * ah > aw * int64_t(height))
        h = (aw * int64_t(height) + int64_t(width) / 2) / int64_t(width); // as wide as the area
    else
        w = (ah * int64_t(width) + int64_t(height) / 2) / int64_t(height); // as high as the area
    const int left = area.left + int((aw - w) / 2), top = area.top + int((ah - h) / 2);
    return {left, top, left + int(w), top + int(h)};
}

LayoutRect PlaceLabel(int width, int height, const LayoutRect& picture) {
    const int left = picture.left + (picture.right - picture.left - width) / 2;
    const int top = picture.top + 2;
    return {left, top, left + width, top + height};
}
