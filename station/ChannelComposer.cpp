/*
 * Paints the channels of one projection picture through a QPainter. ComposeChannels settles which
 * slots are drawn and where, and hands each to a per-channel step that paints either the held
 * question with its buttons or the front picture through DrawFrame, then the label and the sign
 * over it. Frame pixels are read in place under the lock of the channel's pictures, while labels
 * are kept in the caller's objects and reused from one composition to the next. The area and
 * button geometry is also open to callers, so that it matches what was painted.
 */
#include "station/ChannelComposer.h"

#include "common/image/CTPImage.h"
#include "station/ChannelLayout.h"
#include "station/ChannelPictures.h"
#include "station/LabelRenderer.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <mutex>

namespace {

QRect ToQRect(const LayoutRect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
// The right and bottom edges of a LayoutRect are exclusive, while QRect::right() is left + width -
// 1. Hence the sums here: a QRect(0, 0, 100, 50) becomes right 100 and bottom 50, and ToQRect
// turns it back unchanged.
LayoutRect ToLayout(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool HasPicture(const ComposedChannel& c) {
    if (c.held)
        return true;
    if (!c.pictures)
        return false;
    // The lock is taken again when the picture is drawn, so it must not be held by the caller
    // here: a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(c.pictures->Lock());
    return c.pictures->Front().HasPixels();
}

// The label, built again when the name changed (the address until the reverse lookup answers).
void DrawLabel(QPainter& painter, const ComposedChannel& c, const QRect& picture, const QFont& font) {
    if (!c.label || picture.isEmpty())
        return;
    // Without a labelName there is nothing to compare, so a label that has pixels then stays as it
    // was first built.
    if (!c.label->HasPixels() || (c.labelName && *c.labelName != c.name)) {
        BuildLabel(*c.label, c.name, font);
        if (c.labelName)
            *c.labelName = c.name;
    }
    const CTPImage& label = *c.label;
    if (!label.HasPixels())
        return;
    // Label pixels are 0xAARRGGBB words with their opacity in the fourth byte: QImage's ARGB32.
    const QImage view(reinterpret_cast<const uchar*>(label.Pixels()), int(label.Width()), int(label.Height()),
                      qsizetype(label.Width()) * 4, QImage::Format_ARGB32);
    const LayoutRect at = PlaceLabel(int(label.Width()), int(label.Height()), ToLayout(picture));
    painter.save();
    painter.setClipRect(picture);
    painter.drawImage(QPoint(at.left, at.top), view);
    painter.restore();
}

// The sign in the middle of the picture: white on a dark box, large enough to read across the room.
void DrawSign(QPainter& painter, const std::string& sign, const QRect& picture, const QFont& labelFont) {
    if (sign.empty() || picture.isEmpty())
        return;
    const QString text = QString::fromStdString(sign);
    QFont font = labelFont;
    font.setBold(true);
    // A 1920x1080 picture gives min(108, 160) = 108 pixels; the floor of 12 also keeps the size
    // above zero, which QFont requires.
    font.setPixelSize(std::max(12, std::min(picture.height() / 10, picture.width() / 12)));
    const QFontMetrics metrics(font);
    const int pad = metrics.height() / 2;
    QRect box(0, 0, metrics.horizontalAdvance(text) + 2 * pad, metrics.height() + pad);
    box.moveCenter(picture.center());
    painter.save();
    // A sign wider than its picture is cut here instead of running into the neighbouring channel.
    painter.setClipRect(picture);
    painter.fillRect(box, QColor(0, 0, 0, 200));
    painter.setPen(QColor(255, 255, 255));
    // A one-pixel outline falls one pixel beyond the rectangle's width and height, so the
    // rectangle is shrunk to stay on the box.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

// A box of text, white on dark, its words as large as the box allows.
void DrawTextBox(QPainter& painter, const QRect& box, const std::string& text, const QFont& labelFont, QColor fill) {
    QFont font = labelFont;
    font.setBold(true);
    font.setPixelSize(std::max(10, box.height() * 5 / 8));
    const QString shown = QString::fromStdString(text);
    // Starts from the size the height allows (a box 48 high gives 30) and shrinks by one pixel
    // until the words leave 8 pixels of the width free or the size reaches 10.
    while (font.pixelSize() > 10 && QFontMetrics(font).horizontalAdvance(shown) > box.width() - 8)
        font.setPixelSize(font.pixelSize() - 1);
    painter.fillRect(box, fill);
    painter.setPen(QColor(255, 255, 255));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, shown);
}

// A held channel: no picture, its label, the question and the two buttons.
void DrawHeld(QPainter& painter, const ComposedChannel& c, const QRect& area, const QFont& font,
              const CompositionOptions& options) {
    painter.fillRect(area, QColor(24, 24, 32));
    if (options.labels)
        DrawLabel(painter, c, area, font);
    const HeldChoice at = HeldChoiceLayout(area);
    painter.save();
    painter.setClipRect(area);
    DrawTextBox(painter, at.question, c.question, font, QColor(0, 0, 0, 220));
    DrawTextBox(painter, at.show, c.showText, font, QColor(20, 110, 40));
    DrawTextBox(painter, at.refuse, c.refuseText, font, QColor(150, 30, 30));
    painter.restore();
}

// Draws one channel into its area; false when it has no picture yet.
bool DrawChannel(QPainter& painter, const ComposedChannel& c, const QRect& area, const QFont& font,
                 const CompositionOptions& options) {
    // Checked before the pictures, which may be null for a held channel.
    if (c.held) {
        DrawHeld(painter, c, area, font, options);
        return true;
    }
    if (!c.pictures)
        return false;
    QRect picture;
    {
        // Held for the drawing only; a decode takes it just to swap the pictures.
        std::lock_guard<std::mutex> lock(c.pictures->Lock());
        // The image drawn from is only a view of the front picture's memory, so the lock has to
        // last until the drawing is done. The label and sign need no picture and follow after it
        // is released.
        picture = DrawFrame(painter, c.pictures->Front(), area, options.stretch);
    }
    if (picture.isEmpty())
        return false;
    if (options.labels)
        DrawLabel(painter, c, picture, font);
    DrawSign(painter, c.sign, picture, font);
    return true;
}

} // namespace

QRect DrawFrame(QPainter& painter, const CTPImage& frame, const QRect& area, bool stretch) {
    if (!frame.HasPixels() || area.isEmpty())
        return {};
    const int w = int(frame.Width());
    const int h = int(ShownFrameHeight(frame.Height()));
    const QRect target = ToQRect(FitPicture(uint32_t(w), uint32_t(h), ToLayout(area), stretch));
    // The bars around a picture drawn with its aspect ratio.
    if (target != area) {
        // Only what the picture leaves uncovered is filled, so the bars and the picture together
        // replace the area's old content.
        const QRegion bars = QRegion(area).subtracted(QRegion(target));
        for (const QRect& r : bars)
            painter.fillRect(r, Qt::black);
    }
    // A view of the frame's own pixels: 0xAARRGGBB words with unpadded rows are QImage's RGB32 layout.
    const QImage view(reinterpret_cast<const uchar*>(frame.Pixels()), w, int(frame.Height()), qsizetype(w) * 4,
                      QImage::Format_RGB32);
    if (target.width() == w && target.height() == h) {
        // The view spans all rows of the frame; this source rectangle is what leaves the padding
        // rows out.
        painter.drawImage(target.topLeft(), view, QRect(0, 0, w, h));
        return target;
    }
    const bool smaller = target.width() < w || target.height() < h;
    // Set to true or false at each scaled draw, because the hint stays on the painter and would
    // otherwise carry over from the channel before.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smaller);
    painter.drawImage(target, view, QRect(0, 0, w, h));
    return target;
}

HeldChoice HeldChoiceLayout(const QRect& area) {
    if (area.isEmpty())
        return {};
    // The question and buttons scale from this unit. An area of 1400x800 gives 80: a question of
    // 1260x120 with its top at 260, and buttons of 420x120 at 419, a gap of 80 between them.
    const int unit = std::max(14, std::min(area.height() / 10, area.width() / 14));
    HeldChoice at;
    at.question = QRect(0, 0, area.width() * 9 / 10, unit * 3 / 2);
    at.question.moveCenter(area.center() - QPoint(0, unit));
    const int buttonWidth = area.width() * 3 / 10;
    const int top = at.question.bottom() + unit / 2;
    at.show = QRect(area.center().x() - unit / 2 - buttonWidth, top, buttonWidth, unit * 3 / 2);
    at.refuse = QRect(area.center().x() + unit / 2, top, buttonWidth, unit * 3 / 2);
    return at;
}

QRect ChannelArea(const QRect& client, int count, int selected, int slot) {
    if (selected >= 0)
        return slot == selected ? client : QRect();
    const ChannelLayout layout = LayoutChannels(count, ToLayout(client));
    return slot >= 0 && size_t(slot) < layout.areas.size() ? ToQRect(layout.areas[size_t(slot)]) : QRect();
}

bool ComposeChannels(QPainter& painter, const QRect& client, const std::vector<ComposedChannel>& channels, int selected,
                     const QFont& labelFont, const CompositionOptions& options) {
    // Slot 0 decides for the whole composition, even when another slot is selected and has a
    // picture.
    if (channels.empty() || !HasPicture(channels[0]))
        return false;
    auto wanted = [&](size_t slot) {
        // A slot past the end of a shorter list is not drawn: {false, true} with four channels
        // draws slot 1 alone.
        return options.only.empty() || (slot < options.only.size() && options.only[slot]);
    };
    if (selected >= 0 && size_t(selected) < channels.size()) {
        if (wanted(size_t(selected)))
            DrawChannel(painter, channels[size_t(selected)], client, labelFont, options);
        // True even if the selected slot was not wanted or had no picture to draw.
        return true;
    }
    const ChannelLayout layout = LayoutChannels(int(channels.size()), ToLayout(client));
    for (size_t slot = 0; slot < layout.areas.size(); ++slot)
        if (wanted(slot))
            DrawChannel(painter, channels[slot], ToQRect(layout.areas[slot]), labelFont, options);
    // Belongs to no slot, so a composition limited to some slots leaves it as it is.
    if (layout.hasBlackArea && options.only.empty())
        painter.fillRect(ToQRect(layout.blackArea), Qt::black);
    return true;
}
