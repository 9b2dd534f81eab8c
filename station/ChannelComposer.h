#pragma once
// Composition of the projection window: the pictures of the shown channels stretched over their areas, each with
// its label blended in. Draws with whatever QPainter it is given (the window, or an image in tests).

#include <QRect>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CTPImage;
class QFont;
class QPainter;

// What composition needs of one channel.
struct ComposedChannel {
    CTPImage* frame = nullptr;   // the last decoded picture, written by the decode thread
    CTPImage* label = nullptr;   // built here on first use, only touched by the main thread
    std::mutex* pictureLock = nullptr; // keeps decoding of this channel out while its frame is blended and drawn
    std::function<std::string()> resolvePeerName; // asked once, when the label is built
};

// Composes the channels into the client rectangle: the selected slot alone (drawn first, its label blended after),
// or all of them in the layout for their count (label blended first, then drawn). Returns false when nothing was
// drawn because there is no channel or slot 0 has no picture yet. blendLabels = false redraws the pictures as they
// are (used when the window only needs its content again).
bool ComposeChannels(QPainter& painter, const QRect& client, const std::vector<ComposedChannel>& channels,
                     int selected, const QFont& labelFont, bool blendLabels = true);

// Stretches the frame over the area (no aspect ratio kept), showing 600 rows of a 608-row frame. Smooth scaling
// when the area is smaller than the frame, the fast filter otherwise. A frame without pixels draws nothing.
void DrawFrame(QPainter& painter, const CTPImage& frame, const QRect& area);
