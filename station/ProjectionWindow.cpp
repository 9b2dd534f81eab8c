#include "station/ProjectionWindow.h"

#include "common/text/StationMessages.h"
#include "station/StationIcon.h"
#include "station/StationTray.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <memory>

ProjectionWindow::ProjectionWindow(ProjectionChannels& channels, StationTray& tray, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_channels(channels), m_tray(tray) {
    // Composition draws over the whole window and the background is ours to erase: Qt must neither clear the
    // window before painting nor fill it itself, so an area without a picture keeps what it showed.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Orvane"));
    setWindowIcon(StationIcon());
    m_labelFont = QFont(QStringLiteral("Tahoma"));
    m_labelFont.setPointSize(8);
    setFont(m_labelFont);
    m_displayTimer.setInterval(kTickMilliseconds);
    m_displayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_displayTimer, &QTimer::timeout, this, &ProjectionWindow::tick);
}

void ProjectionWindow::start() {
    m_selectedIndex = -1;
    m_alwaysOnTop = 1;
    m_displayTimer.start();
    applyZOrder();
    showOnScreen();
}

// A Wayland client cannot place its window: there the compositor's full-screen state puts it over the whole
// output. On X11 the geometry does it (without a window manager the full-screen state would give 640 x 480).
void ProjectionWindow::showOnScreen() {
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            setScreen(screen);
        showFullScreen();
        return;
    }
    show();
}

void ProjectionWindow::applyZOrder() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    const bool wasVisible = isVisible();
    const bool top = m_alwaysOnTop != 0;
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != top) {
        setWindowFlag(Qt::WindowStaysOnTopHint, top); // hides the window; shown again below
        if (wasVisible)
            showOnScreen();
    }
}

void ProjectionWindow::requestShow() {
    QMetaObject::invokeMethod(this, &ProjectionWindow::showProjection, Qt::QueuedConnection);
}

void ProjectionWindow::showProjection() {
    if (m_ending || isVisible())
        return;
    applyZOrder();
    showOnScreen();
}

void ProjectionWindow::tick() {
    ++m_tickCount;
    if (m_channels.Count() == 0) {
        if (isVisible()) {
            hide();
            m_tray.add();
        }
    } else {
        if (m_tickCount % 2 == 0) {
            if (m_repaintFlag.exchange(0))
                compose();
            m_channels.Pump();
        }
        if (m_tickCount % 100 == 0)
            m_channels.KeepAlive();
        m_channels.FeedAudio();
    }
    if (m_tickCount == 1)
        emit firstTickDone();
}

void ProjectionWindow::validateSelection() {
    const int n = m_channels.Count();
    for (int slot = 0; m_selectedChannel && slot < n; ++slot) {
        if (m_channels.Identity(slot) == m_selectedChannel && m_channels.Connected(slot)) {
            m_selectedIndex = slot;
            return;
        }
    }
    m_selectedChannel = nullptr;
    m_selectedIndex = -1;
}

void ProjectionWindow::compose() {
    if (m_channels.Count() == 0)
        return;
    if (!isVisible()) {
        m_repaintFlag = 1; // the request to show the window is on its way: compose once it is shown
        return;
    }
    m_composing = true;
    m_painted = false;
    repaint(); // draws now, in paintEvent
    m_composing = false;
    // A window the X server has not exposed yet paints nothing: keep the frame for the next even tick.
    if (!m_painted)
        m_repaintFlag = 1;
}

void ProjectionWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int n = m_channels.Count();
    if (n == 0) {
        painter.fillRect(rect(), Qt::black); // erase background
        return;
    }
    if (!m_composing)
        return; // the window keeps what the last composition drew
    m_painted = true;
    validateSelection();
    std::vector<ComposedChannel> pictures;
    pictures.reserve(size_t(n));
    for (int slot = 0; slot < n; ++slot)
        pictures.push_back(m_channels.Picture(slot));
    const bool drawn = ComposeChannels(painter, rect(), pictures, m_selectedIndex, m_labelFont);
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        // A Wayland compositor blends the window by its alpha, and the pictures' fourth byte is the codec's
        // scratch, not an alpha: black drawn behind everything makes every pixel opaque and keeps its colour.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(rect(), Qt::black);
    }
    if (drawn)
        emit composed();
}

QMenu* ProjectionWindow::buildWindowMenu() {
    auto* menu = new QMenu(this);
    QAction* top = menu->addAction(QStringLiteral("Always on Top"));
    top->setData(int(kAlwaysOnTop));
    top->setCheckable(true);
    top->setChecked(m_alwaysOnTop == 1);
    const int n = m_channels.Count();
    if (n > 1) {
        menu->addSeparator();
        QAction* all = menu->addAction(QString::fromStdString(StationMessages().lookup("all")));
        all->setData(int(kShowAll));
        all->setCheckable(true);
        all->setChecked(m_selectedIndex == -1);
        for (int slot = 0; slot < n && kFirstChannel + slot <= kLastChannel; ++slot) {
            QAction* item = menu->addAction(QString::fromStdString(m_channels.PeerName(slot)));
            item->setData(kFirstChannel + slot);
            item->setCheckable(true);
            item->setChecked(m_selectedChannel && m_channels.Identity(slot) == m_selectedChannel);
        }
    }
    return menu;
}

void ProjectionWindow::runCommand(int id) {
    if (id == kAlwaysOnTop) {
        m_alwaysOnTop = !m_alwaysOnTop;
        applyZOrder();
        return;
    }
    if (id < kShowAll || id > kLastChannel)
        return;
    if (id == kShowAll) {
        m_selectedChannel = nullptr;
    } else if (id - kFirstChannel < m_channels.Count()) {
        m_selectedChannel = m_channels.Identity(id - kFirstChannel);
    }
    validateSelection();
    // The new layout is drawn by the next composition, after the next decoded frame.
    update();
}

void ProjectionWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    std::unique_ptr<QMenu> menu(buildWindowMenu());
    const QPoint cursor = QCursor::pos();
    QAction* chosen = menu->exec(cursor - QPoint(menu->sizeHint().width(), 0));
    if (chosen)
        runCommand(chosen->data().toInt());
}

void ProjectionWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        end();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ProjectionWindow::closeEvent(QCloseEvent* event) {
    event->ignore(); // the window ends through end(), which also hides it
    end();
}

void ProjectionWindow::end() {
    if (m_ending)
        return;
    m_ending = true;
    m_tray.remove();
    m_displayTimer.stop();
    hide();
    emit ended();
}

void ProjectionWindow::showEvent(QShowEvent* event) {
    m_shown = 1;
    m_repaintFlag = 1; // a window shown again has no picture until its next composition
    QWidget::showEvent(event);
}

void ProjectionWindow::hideEvent(QHideEvent* event) {
    m_shown = 0;
    QWidget::hideEvent(event);
}
