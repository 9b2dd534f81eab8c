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

// Rows of a frame that are shown: a 608-row frame is a 600-row desktop padded to whole blocks, shown as 600 rows.
uint32_t ShownFrameHeight(uint32_t frameHeight);
