/*
 * Paints the icon once for each listed size from vector shapes, so a small icon is drawn at its
 * own resolution instead of being shrunk from a larger bitmap. QPixmap needs the GUI application
 * object, so that must exist before the call.
 */
#include "station/StationIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below lie on a 32 by 32 grid: at size 16 the factor is 0.5, and the beam's tip
    // (14, 18) lands on (7, 9).
    p.scale(size / 32.0, size / 32.0);
    // The beam.
    QPainterPath beam;
    beam.moveTo(14, 18);
    beam.lineTo(31, 4);
    beam.lineTo(31, 26);
    beam.closeSubpath();
    p.fillPath(beam, QColor(255, 236, 150, 200));
    // The screen the beam falls on.
    p.fillRect(QRectF(27, 3, 4, 24), QColor(240, 244, 255));
    // The projector body and its lens.
    p.setPen(QPen(QColor(20, 40, 90), 1.2));
    p.setBrush(QColor(40, 90, 180));
    p.drawRoundedRect(QRectF(1.5, 12, 15, 12), 2.5, 2.5);
    p.setBrush(QColor(255, 230, 120));
    p.drawEllipse(QPointF(13, 18), 3, 3);
    return pixmap;
}

} // namespace

QIcon StationIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(Draw(size));
    return icon;
}
