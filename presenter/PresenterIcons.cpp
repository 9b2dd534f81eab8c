/*
 * Paints the presenter's icons in code, so no image files are needed; the window icon and the tray
 * frames share one drawing that differs only in its beam.
 */
#include "presenter/PresenterIcons.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap Draw(int beam) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Projector body and lens.
    p.setBrush(QColor(40, 70, 120));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 14, 16, 12, 3, 3);
    p.setBrush(QColor(230, 230, 240));
    p.drawEllipse(12, 17, 6, 6);
    // The beam: longer with each animation frame.
    if (beam > 0) {
        p.setBrush(QColor(255, 210, 60, 200));
        // Beam 3 reaches x = 30 and spans y = 8 to 34; what passes the 32 pixel edge is clipped.
        const int reach = 18 + beam * 4;
        QPolygon poly;
        poly << QPoint(18, 18) << QPoint(reach, 20 - beam * 4) << QPoint(reach, 22 + beam * 4) << QPoint(18, 22);
        p.drawPolygon(poly);
    }
    return pm;
}

} // namespace

namespace presenter_icons {

QIcon WindowIcon() {
    return QIcon(Draw(3));
}

QIcon TrayFrame(int frame) {
    // Frames 0, 1, 2 give beams 1, 2, 3, and higher counts wrap around.
    return QIcon(Draw(frame % 3 + 1));
}

} // namespace presenter_icons
