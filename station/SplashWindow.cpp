/*
 * Loads a picture and shows it in a frameless window, either for a set time or modally. Create()
 * sizes and places the window before handing it out, so both ways of showing it need no further
 * set-up.
 */
#include "station/SplashWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

SplashWindow::SplashWindow(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_OpaquePaintEvent); // the picture covers every pixel
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

std::unique_ptr<SplashWindow> SplashWindow::Create(const QString& picturePath, QWidget* parent) {
    std::unique_ptr<SplashWindow> window(new SplashWindow(parent));
    if (window->m_picture.LoadFromFile(picturePath.toLocal8Bit().constData(), kMaxSide, kMaxPixelBytes) !=
        CTPImage::kFileOk)
        return nullptr;
    window->placeOnScreen();
    return window;
}

void SplashWindow::placeOnScreen() {
    if (!m_picture.HasPixels())
        return;
    const QSize size(int(m_picture.Width()), int(m_picture.Height()));
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On a 1920 x 1080 screen at 0,0 the centre is 959,539, so a 400 x 300 picture goes to
        // 759,389.
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void SplashWindow::showForStartup() {
    show();
    m_hideTimer.start(kStartupMilliseconds);
}

void SplashWindow::showModal() {
    // A timer still running from start-up would hide the window while it is modal.
    m_hideTimer.stop();
    exec();
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_picture.HasPixels()) {
        // The image only wraps m_picture's pixels, four bytes each with no padding between rows.
        const QImage view(reinterpret_cast<const uchar*>(m_picture.Pixels()), int(m_picture.Width()),
                          int(m_picture.Height()), qsizetype(m_picture.Width()) * 4, QImage::Format_RGB32);
        p.drawImage(0, 0, view);
    }
    p.setPen(QColor(128, 128, 128));
    // A one-pixel outline reaches one pixel past the given size, hence the -1.
    p.drawRect(0, 0, width() - 1, height() - 1);
}

void SplashWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        reject();
}
