#include "station/IdleScreen.h"

#include "common/text/StationMessages.h"
#include "station/BrowserPageAddress.h"
#include "station/ScreenCodeBadge.h"
#include "station/StationIcon.h"
#include "station/StationIdentity.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace {

bool SameLines(const addresstext::IdleLines& a, const addresstext::IdleLines& b) {
    return a.title == b.title && a.connectHeading == b.connectHeading && a.addresses == b.addresses &&
           a.port == b.port && a.password == b.password;
}

// A font whose letters are about `pixels` high, made smaller until the text fits `width`.
QFont FittingFont(const QString& text, int pixels, int width, bool bold) {
    QFont font;
    font.setBold(bold);
    font.setPixelSize(pixels > 8 ? pixels : 8);
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() * 9 / 10);
    return font;
}

} // namespace

// Below every other window (_NET_WM_STATE_BELOW on X11), so it never hides the desktop's panels or dialogs.
IdleScreen::IdleScreen(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {
    setWindowTitle(QStringLiteral("Orvane \u2013 waiting for a presenter"));
    setWindowIcon(StationIcon());
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Appearing must not take the focus from a menu or dialog that is open at that moment.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* access = new QTimer(this);
    connect(access, &QTimer::timeout, this, [this] { CheckAccessLines(); });
    access->start(1000);
    CheckAccessLines();
}

void IdleScreen::CheckAccessLines() {
    std::string code = screencode::ToShow(), security = screencode::SecurityLine();
    if (code == m_code && security == m_securityLine)
        return;
    m_code = std::move(code);
    m_securityLine = std::move(security);
    update();
}

void IdleScreen::setLines(const addresstext::IdleLines& lines) {
    if (SameLines(lines, m_lines) && !m_lineRects.empty())
        return;
    m_lines = lines;
    update();
}

void IdleScreen::setFingerprint(const std::string& fingerprint) {
    if (fingerprint == m_fingerprint)
        return;
    m_fingerprint = fingerprint;
    update();
}

void IdleScreen::setPageAddress(const std::string& url) {
    if (url == m_pageUrl)
        return;
    m_pageUrl = url;
    update();
}

void IdleScreen::showOverScreen() {
    // The screen without its panels: a borderless window the size of the whole screen counts as full screen for
    // some window managers (openbox), which then raise it over the panels whenever it has the focus.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    show();
    // A backdrop: behind every other window; the projection window covers it while someone presents.
    lower();
}

void IdleScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(16, 24, 40));
    painter.setRenderHint(QPainter::TextAntialiasing);

    struct Line {
        QString text;
        int height; // in twelfths of the screen height, as letter size
        QColor colour;
        bool bold;
    };
    std::vector<Line> lines;
    lines.push_back({QString::fromStdString(m_lines.title), 12, QColor(255, 255, 255), true});
    lines.push_back({QString::fromStdString(m_lines.connectHeading), 7, QColor(170, 190, 220), false});
    for (const std::string& address : m_lines.addresses)
        lines.push_back({QString::fromStdString(address), 12, QColor(255, 230, 120), true});
    lines.push_back({QString::fromStdString(m_lines.port), 9, QColor(255, 230, 120), false});
    lines.push_back({QString::fromStdString(m_lines.password), 7, QColor(170, 190, 220), false});
    if (!m_fingerprint.empty())
        lines.push_back({QString::fromStdString(FingerprintLine(m_fingerprint)), 4, QColor(170, 190, 220), false});
    lines.push_back({QString::fromStdString(StationMessages().lookup("idlemenu")), 4, QColor(140, 160, 190), false});

    // Letter sizes scale with the screen; the whole block shrinks when it would not fit the height.
    const int unit = height() / 144; // a twelfth of a twelfth
    int total = 0;
    for (const Line& line : lines)
        total += line.height * unit * 3 / 2;
    const int scaleNum = total > height() * 9 / 10 ? height() * 9 / 10 : total;
    const int width = this->width() * 9 / 10;
    int y = (height() - scaleNum) / 2;
    m_lineRects.clear();
    for (const Line& line : lines) {
        const int pixels = total ? line.height * unit * scaleNum / total : 8;
        const QFont font = FittingFont(line.text, pixels, width, line.bold);
        painter.setFont(font);
        painter.setPen(line.colour);
        const int lineHeight = pixels * 3 / 2;
        const QRect area(0, y, this->width(), lineHeight);
        painter.drawText(area, Qt::AlignCenter, line.text);
        m_lineRects.push_back(area);
        y += lineHeight;
    }
    // Beside the lines: the screen code in the top right corner, and which connections are accepted in the lower
    // left one (the lower right holds the presenting page's address).
    screencode::Draw(painter, rect(), m_code, true);
    if (!m_securityLine.empty()) {
        const QString text = QString::fromStdString(m_securityLine);
        const QFont font = FittingFont(text, std::max(10, height() / 40), this->width() * 11 / 20, false);
        const int margin = height() / 40;
        const int lineHeight = QFontMetrics(font).height();
        painter.setFont(font);
        painter.setPen(QColor(140, 160, 190));
        painter.drawText(QRect(margin, height() - margin - lineHeight, this->width() * 11 / 20, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    paintPageAddress(painter);
}

void IdleScreen::paintPageAddress(QPainter& painter) {
    m_pageRect = QRect();
    if (m_pageUrl.empty())
        return;
    // A QR code about a sixth of the screen high in the lower right corner, the address under it.
    const QImage code = browserpage::QrCode(m_pageUrl, 1);
    if (code.isNull())
        return;
    const int side = std::max(code.width(), height() / 6 / code.width() * code.width());
    const QString url = QString::fromStdString(m_pageUrl);
    const QFont font = FittingFont(url, height() / 40, width() / 3, false);
    const int textHeight = QFontMetrics(font).height();
    const int margin = height() / 40;
    const int textWidth = std::max(side, QFontMetrics(font).horizontalAdvance(url));
    m_pageRect =
        QRect(width() - margin - textWidth, height() - margin - side - textHeight, textWidth, side + textHeight);
    painter.drawImage(QRect(m_pageRect.right() + 1 - side, m_pageRect.top(), side, side), code);
    painter.setFont(font);
    painter.setPen(QColor(170, 190, 220));
    painter.drawText(QRect(m_pageRect.left(), m_pageRect.top() + side, textWidth, textHeight),
                     Qt::AlignRight | Qt::AlignVCenter, url);
}

void IdleScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit dismissed();
        return;
    }
    if (event->key() == Qt::Key_F10 || event->key() == Qt::Key_Menu) {
        emit menuRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IdleScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        emit menuRequested();
    else
        emit dismissed();
}
