#pragma once
// The rows a desktop duplication frame changed, from what the duplication reports with it: dirty rectangles (drawn
// anew) and move rectangles (a block copied from a source point to a destination rectangle, so both the rows it
// left and the rows it covers changed). Frames whose metadata could not be read, or whose desktop image was
// replaced as a whole, count as all changed. Plain data in, marks out: no DXGI here.

#include "common/capture/DamageRows.h"

#include <vector>

struct DuplicationRect {
    int left = 0;
    int top = 0;
    int right = 0;  // exclusive
    int bottom = 0; // exclusive
};

struct DuplicationMove {
    int sourceX = 0;
    int sourceY = 0;
    DuplicationRect destination;
};

struct DuplicatedFrameInfo {
    bool metadataRead = false;  // false: the rectangles could not be had (too many, or an error)
    bool wholeImageNew = false; // the first frame, a mode change, or a desktop switch
    std::vector<DuplicationRect> dirty;
    std::vector<DuplicationMove> moves;
};

// Adds the frame's changed rows to `rows` (whose height is the desktop's), for a desktop `width` wide. The
// rectangles are in desktop coordinates, offset by (originX, originY) when the grabbed rectangle is one monitor.
void MarkDuplicatedFrame(const DuplicatedFrameInfo& frame, int width, DamageRows& rows, int originX = 0,
                         int originY = 0);
