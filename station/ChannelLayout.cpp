#include "station/ChannelLayout.h"

ChannelLayout LayoutChannels(int count, const LayoutRect& client) {
    ChannelLayout layout;
    const int left = client.left, top = client.top, right = client.right, bottom = client.bottom;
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

uint32_t ShownFrameHeight(uint32_t frameHeight) { return frameHeight == 608 ? 600 : frameHeight; }
