#pragma once
// The cursor Windows shows right now (GetCursorInfo, GetIconInfo), as the premultiplied ARGB image the cursor
// painter draws: colour cursors with or without their own alpha, and the two-mask monochrome ones. The last
// cursor's image is kept, so an unchanged cursor costs one GetCursorInfo per frame.
//
// Threads: one at a time (the capture thread).

#include "common/capture/CaptureSource.h"
#include "common/capture/CursorBitmaps.h"

#include <windows.h>

class WindowsCursor {
public:
    // The cursor at this moment; empty when none is shown or its bitmaps cannot be read (wine, for cursors of
    // windows it does not own).
    CursorImage Query();
    // The pointer in screen coordinates; false when Windows does not say.
    static bool Position(int& x, int& y);
    // The same, measured from the whole desktop's top-left corner (where a capture's picture starts).
    static bool PositionOnDesktop(int& x, int& y);

private:
    HCURSOR m_last = nullptr;
    CursorImage m_image;
};
