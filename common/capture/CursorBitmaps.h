#pragma once
// Cursor images from the bitmaps Windows keeps for a cursor (GetIconInfo), as the premultiplied ARGB image the
// cursor painter draws. Plain pixel rules, apart from the calls that fetch the bitmaps (platform/win32/
// WindowsCursor), so they are tested on every system.

#include "common/capture/CaptureSource.h"

#include <cstdint>

// From the rows of a colour bitmap (BGRA words, top-down) and of an AND mask (one byte per pixel, nonzero:
// transparent). A colour bitmap whose alpha is zero everywhere takes its alpha from the mask.
CursorImage CursorFromBitmaps(int width, int height, const uint32_t* bgra, const uint8_t* andMask);
// A monochrome cursor from its AND and XOR masks (one byte per pixel, nonzero: set): black and white where the AND
// bit is clear, transparent where it is set, and black where the screen would be inverted (a picture cannot
// invert).
CursorImage CursorFromMasks(int width, int height, const uint8_t* andMask, const uint8_t* xorMask);
