/*
 * Turns the settings into the access texts for the station's screens and paints the code as a
 * badge. Draw reads no settings itself: it paints the string it is handed, and an empty one means
 * no badge.
 */
#include "station/ScreenCodeBadge.h"

#include "station/ScreenCode.h"
#include "station/StationSettings.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace screencode {

std::string ToShow() {
    return StationSettings::ScreenCode() ? ScreenCode::Current() : std::string();
}

std::string SecurityLine() {
    return StationSettings::SecureOnly() ? "Only encrypted connections are accepted."
                                         : "Encrypted and plain connections are accepted.";
}

void Draw(QPainter& painter, const QRect& area, const std::string& code, bool large) {
    if (code.empty())
        return;
    painter.save();
    QFont font;
    font.setBold(true);
    // An area 1080 pixels high gives 135 pixels large or 45 small; the floor of 12 takes over for
    // small badges below 288.
    font.setPixelSize(std::max(12, area.height() / (large ? 8 : 24)));
    const QString label = QStringLiteral("Code ");
    const QString digits = QString::fromStdString(code);
    const QFontMetrics metrics(font);
    const int margin = metrics.height() / 3;
    const int width = metrics.horizontalAdvance(label + digits) + 2 * margin;
    const int height = metrics.height() + margin;
    const QRect box(large ? area.right() - width - 2 * margin : area.right() - width - margin,
                    large ? area.top() + 2 * margin : area.bottom() - height - margin, width, height);
    painter.fillRect(box, QColor(0, 0, 0, 200));
    painter.setFont(font);
    painter.setPen(QColor(255, 230, 120));
    painter.drawText(box, Qt::AlignCenter, label + digits);
    // Gives the caller back its own font and pen; the early return above comes before the save, so
    // the pair stays balanced.
    painter.restore();
}

} // namespace screencode
