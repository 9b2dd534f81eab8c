#pragma once
// Draws the cursor image into grabbed rows with its alpha, the way the screen would show it.

#include "common/capture/CaptureSource.h"
#include "common/image/CPixel.h"

// rows holds desktop rows [firstRow, firstRow + rowCount), each width pixels. The cursor's top-left corner is at
// desktop position (left, top); whatever falls outside the rows or the width is clipped. The fourth byte of the
// pixels is left as it was.
void DrawCursor(const CursorImage& cursor, int left, int top, CPixel* rows, int width, int firstRow, int rowCount);
