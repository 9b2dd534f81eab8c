#pragma once
// Composition of the projection window: the front pictures of the shown channels drawn into their areas, each
// with its label over the top and its sign, if any, in the middle. Draws with whatever QPainter it is given (the
// window, or an image in tests).

#include <QRect>
#include <string>
#include <vector>

class CTPImage;
class ChannelPictures;
class QFont;
class QPainter;

// What composition needs of one channel.
struct ComposedChannel {
    ChannelPictures* pictures = nullptr; // the decoded pictures; the front one is read under their lock
    CTPImage* label = nullptr;           // built here, only touched by the main thread
    std::string* labelName = nullptr;    // the name the label was built for
    std::string name;                    // the name to show now
    std::string sign;                    // "Paused", "Connection lost" (PictureSigns), empty for none
    // Held for the operator (moderation): its area shows the question and its two buttons instead of the picture.
    bool held = false;
    std::string question = {};                  // "NAME wants to present"
    std::string showText = {}, refuseText = {}; // the buttons' words
};

// Where a held channel's question and its buttons go in its area; the window's clicks are tested against the same
// rectangles.
struct HeldChoice {
    QRect question, show, refuse;
};
HeldChoice HeldChoiceLayout(const QRect& area);

struct CompositionOptions {
    bool stretch = false; // fill each area whatever the picture's aspect ratio
    bool labels = true;
    // Slots to draw; empty = all. The others keep what their areas show (the window keeps its content).
    std::vector<bool> only;
};

// The area of the client rectangle that slot `slot` of `count` channels is drawn into: the whole rectangle for
// the selected slot (selected >= 0), an empty rectangle for the others then; its layout area otherwise.
QRect ChannelArea(const QRect& client, int count, int selected, int slot);

// Composes the channels into the client rectangle (a held channel counts as one with a picture): the selected slot
// alone, or all of them in the layout for their count. Returns false when nothing was drawn because there is no channel
// or slot 0 has no picture yet. A channel without a picture keeps what its area showed.
bool ComposeChannels(QPainter& painter, const QRect& client, const std::vector<ComposedChannel>& channels, int selected,
                     const QFont& labelFont, const CompositionOptions& options = {});

// Draws the frame into the area (its padding rows left out, ShownFrameHeight): with its aspect ratio and black
// bars, or stretched over the whole area; 1:1 when the sizes match; smooth when it is made smaller. Returns where
// the picture went; an empty rectangle (and nothing drawn) for a frame without pixels.
QRect DrawFrame(QPainter& painter, const CTPImage& frame, const QRect& area, bool stretch = false);
