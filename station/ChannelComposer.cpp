#include "station/ChannelComposer.h"

#include "common/image/CTPImage.h"
#include "station/ChannelLabel.h"
#include "station/ChannelLayout.h"
#include "station/LabelRenderer.h"

#include <QImage>
#include <QPainter>

namespace {

QRect ToQRect(const LayoutRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

void EnsureLabel(const ComposedChannel& c, const QFont& font) {
    if (c.label->HasPixels())
        return;
    BuildLabel(*c.label, c.resolvePeerName ? c.resolvePeerName() : std::string(), font);
}

std::unique_lock<std::mutex> LockPicture(const ComposedChannel& c) {
    return c.pictureLock ? std::unique_lock<std::mutex>(*c.pictureLock) : std::unique_lock<std::mutex>();
}

// Blends the label (building it first when needed); skipped for a channel without a picture.
void Blend(const ComposedChannel& c, const QFont& font) {
    if (!c.frame->HasPixels())
        return;
    EnsureLabel(c, font);
    BlendLabel(*c.frame, *c.label);
}

// Whether the decode thread has given the channel a picture yet (asked under the picture lock).
bool HasPicture(const ComposedChannel& c) {
    auto lock = LockPicture(c);
    return c.frame->HasPixels();
}

} // namespace

void DrawFrame(QPainter& painter, const CTPImage& frame, const QRect& area) {
    if (!frame.HasPixels() || area.isEmpty())
        return;
    const int w = int(frame.Width());
    const int h = int(ShownFrameHeight(frame.Height()));
    // A view of the frame's own pixels: 0xAARRGGBB words with unpadded rows are QImage's RGB32 layout.
    const QImage view(reinterpret_cast<const uchar*>(frame.Pixels()), w, int(frame.Height()), qsizetype(w) * 4,
                      QImage::Format_RGB32);
    const bool smaller = area.width() < w || area.height() < h;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smaller);
    painter.drawImage(area, view, QRect(0, 0, w, h));
}

bool ComposeChannels(QPainter& painter, const QRect& client, const std::vector<ComposedChannel>& channels,
                     int selected, const QFont& labelFont, bool blendLabels) {
    if (channels.empty() || !HasPicture(channels[0]))
        return false;
    const LayoutRect clientRect{client.left(), client.top(), client.left() + client.width(),
                                client.top() + client.height()};

    if (selected >= 0 && size_t(selected) < channels.size()) {
        const ComposedChannel& c = channels[size_t(selected)];
        if (blendLabels && HasPicture(c))
            EnsureLabel(c, labelFont);
        auto lock = LockPicture(c);
        DrawFrame(painter, *c.frame, client);
        if (blendLabels)
            Blend(c, labelFont); // shows from the next composition on
        return true;
    }

    const ChannelLayout layout = LayoutChannels(int(channels.size()), clientRect);
    for (size_t slot = 0; slot < layout.areas.size(); ++slot) {
        const ComposedChannel& c = channels[slot];
        if (blendLabels && HasPicture(c))
            EnsureLabel(c, labelFont); // outside the lock: resolving the name may take a while
        auto lock = LockPicture(c);
        if (blendLabels)
            Blend(c, labelFont);
        DrawFrame(painter, *c.frame, ToQRect(layout.areas[slot]));
    }
    if (layout.hasBlackArea)
        painter.fillRect(ToQRect(layout.blackArea), Qt::black);
    return true;
}
