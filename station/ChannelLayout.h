#pragma once
// Where the projection window puts the pictures of its channels. Plain C++, in the window's client coordinates:
// right and bottom are exclusive, as in a client rectangle.

#include <cstdint>
#include <vector>

struct LayoutRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const LayoutRect&) const = default;
};

struct ChannelLayout {
    std::vector<LayoutRect> areas; // one per shown channel, in slot order
    bool hasBlackArea = false;     // three channels leave the lower right quarter black
    LayoutRect blackArea;
};

// Areas for n = 1 … 4 channels (more than 4 are laid out as 4). All halvings truncate toward zero; with an odd
// height the upper and lower rows of areas share one line of pixels.
ChannelLayout LayoutChannels(int count, const LayoutRect& client);

// Rows of a frame that are shown. Presenters send whole 16-row blocks, so a desktop whose height is not a multiple
// of 16 arrives with up to 15 padding rows: a frame whose height is a common screen height rounded up to 16
// (360 -> 368, 540 -> 544, 600 -> 608, 900 -> 912, 1050 -> 1056, 1080 -> 1088, 1620 -> 1632, 1800 -> 1808) is
// shown without them. Every other height is shown whole.
uint32_t ShownFrameHeight(uint32_t frameHeight);

// Where a picture of width x height goes in an area: the whole area when `stretch`, otherwise the largest
// rectangle of the picture's aspect ratio, centred (the rest of the area is left for black bars). A picture of
// the area's own size fills it 1:1 either way.
LayoutRect FitPicture(uint32_t width, uint32_t height, const LayoutRect& area, bool stretch);

// Where a label of width x height goes on a picture drawn at `picture`: centred, two rows below its top edge.
// May reach outside the picture (a label wider than its picture is cut at the picture's edges).
LayoutRect PlaceLabel(int width, int height, const LayoutRect& picture);
