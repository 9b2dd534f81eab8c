/*
 * Draws the name with Qt into a temporary image, copies it row by row into the label, then sets
 * the label's opacity. When the label or the image cannot be had, it leaves transparent pixels
 * instead of reporting an error.
 */
#include "station/LabelRenderer.h"

#include "common/image/CTPImage.h"
#include "station/ChannelLabel.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstring>

void BuildLabel(CTPImage& label, const std::string& peerName, const QFont& font) {
    const QString text = QString::fromStdString(peerName);
    const QFontMetrics metrics(font);
    const int tw = metrics.horizontalAdvance(text);
    const int th = metrics.height();
    const int w = tw + 20, h = th + 4;
    if (w <= 0 || h <= 0 || label.Create(uint32_t(w), uint32_t(h)) != 0) {
        // No label shows for this channel: a single fully transparent pixel.
        if (label.Create(1, 1) == 0)
            label.PutPixel(0, 0, CPixel{0, 0, 0, 0});
        return;
    }

    QImage surface(w, h, QImage::Format_RGB32);
    if (surface.isNull()) {
        std::memset(label.Pixels(), 0, size_t(w) * size_t(h) * 4); // read-back failed: nothing shows
        return;
    }
    surface.fill(Qt::white);
    {
        // The inner scope ends the painter before the image's rows are read.
        QPainter p(&surface);
        p.setPen(Qt::black);
        // A one-pixel outline reaches one past the given size, so w - 1 and h - 1 put it on the
        // last column and row.
        p.drawRect(0, 0, w - 1, h - 1);
        p.setFont(font);
        p.drawText(QRect(10, 2, tw, th), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    for (int y = 0; y < h; ++y)
        std::memcpy(label.GetBuffer(0, y), surface.constScanLine(y), size_t(w) * 4);
    SetLabelOpacity(label);
}
