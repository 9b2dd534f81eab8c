#include "station/ProjectionWindow.h"

#include "common/text/StationMessages.h"
#include "station/ChannelPictures.h"
#include "station/ScreenCodeBadge.h"
#include "station/StationIcon.h"
#include "station/StationMessageBox.h"
#include "station/StationTray.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

ProjectionWindow::ProjectionWindow(ProjectionChannels& channels, StationTray& tray, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_channels(channels), m_tray(tray) {
    // Composition draws over the whole window and the background is ours to erase: Qt must neither clear the
    // window before painting nor fill it itself, so an area without a picture keeps what it showed.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Orvane"));
    setWindowIcon(StationIcon());
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    // Labels stay readable on a projector in every layout: their text is at least a 45th of the screen's height.
    m_labelFont = QFont(QStringLiteral("Tahoma"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    m_labelFont.setPixelSize(std::max(12, screen ? screen->geometry().height() / 45 : 12));
    m_displayTimer.setInterval(kTickMilliseconds);
    m_displayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_displayTimer, &QTimer::timeout, this, &ProjectionWindow::tick);
    m_composeTimer.setSingleShot(true);
    m_composeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_composeTimer, &QTimer::timeout, this, &ProjectionWindow::scheduleComposition);
    followRefreshRate();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        connect(primary, &QScreen::refreshRateChanged, this, [this] { followRefreshRate(); });
    // Counters once a second, for measuring the station (see docs/performance.md).
    if (const char* path = std::getenv("ORVANE_STATION_STATISTICS"); path && *path)
        m_statistics = std::fopen(path, "a");
}

ProjectionWindow::~ProjectionWindow() {
    if (m_statistics)
        std::fclose(m_statistics);
}

void ProjectionWindow::start() {
    m_selectedIndex = -1;
    m_alwaysOnTop = 0;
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
        followRefreshRate();
        return;
    }
    show();
    followRefreshRate();
}

int ProjectionWindow::ComposeGapForRefresh(double refreshHz) {
    if (!(refreshHz >= 20.0 && refreshHz <= 500.0))
        return kMinComposeMilliseconds;
    return std::max(1, int(1000.0 / refreshHz));
}

void ProjectionWindow::followRefreshRate() {
    const QScreen* screen =
        windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    m_composeGap = ComposeGapForRefresh(screen ? screen->refreshRate() : 0.0);
}

void ProjectionWindow::applyZOrder() {
    // Only "Always on Top" covers the desktop's panels. Otherwise the window takes the screen without them: a
    // borderless window exactly the size of the screen is raised over the panels by window managers that treat
    // it as full screen (openbox does, whenever it has the focus), and the operator loses the panel and tray.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(m_alwaysOnTop ? screen->geometry() : screen->availableGeometry());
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

void ProjectionWindow::noteDecodedFrame() {
    m_repaintFlag.store(1);
    if (m_decodePosted.exchange(1) == 0)
        QMetaObject::invokeMethod(this, &ProjectionWindow::onFrameDecoded, Qt::QueuedConnection);
}

void ProjectionWindow::onFrameDecoded() {
    m_decodePosted.store(0);
    m_channels.SendDueAcknowledgements();
    scheduleComposition();
}

void ProjectionWindow::scheduleComposition() {
    if (m_repaintFlag.load() == 0 || m_channels.Count() == 0)
        return;
    const qint64 since = m_sinceCompose.isValid() ? m_sinceCompose.elapsed() : m_composeGap;
    if (since < m_composeGap) {
        if (!m_composeTimer.isActive())
            m_composeTimer.start(int(m_composeGap - since));
        return;
    }
    if (m_repaintFlag.exchange(0))
        compose();
}

void ProjectionWindow::tick() {
    ++m_tickCount;
    if (m_channels.Count() == 0) {
        if (isVisible()) {
            hide();
            m_tray.add();
        }
    } else if (m_tickCount % 2 == 0) {
        // A sign that came or went (a pause, a silent link) shows without a new frame: a silent presenter
        // sends none.
        if (m_tickCount % kSignCheckTicks == 0 && signsChanged())
            m_repaintFlag = 1;
        // The screen code changes after each admission and every 10 minutes: the corner shows the new one.
        if (m_tickCount % kSignCheckTicks == 0) {
            std::string code = screencode::ToShow();
            if (code != m_screenCode) {
                m_screenCode = std::move(code);
                m_composeAll = true;
                m_repaintFlag = 1;
            }
        }
        // Decoded frames schedule their own composition; this one catches a frame whose window was not
        // exposed yet.
        scheduleComposition();
    }
    if (m_statistics && (!m_sinceStatistics.isValid() || m_sinceStatistics.elapsed() >= 1000))
        writeStatistics();
    if (m_tickCount == 1)
        emit firstTickDone();
}

void ProjectionWindow::writeStatistics() {
    m_sinceStatistics.start();
    const int n = m_channels.Count();
    for (int slot = 0; slot < n; ++slot) {
        const ChannelCounters c = m_channels.Counters(slot);
        const auto shown = m_shownFrames.find(m_channels.Identity(slot));
        std::fprintf(
            m_statistics, "%lld slot %d decoded %llu failed %llu decode_us %llu shown %llu queued %zu owed %d\n",
            (long long)QDateTime::currentMSecsSinceEpoch(), slot, (unsigned long long)c.decoded,
            (unsigned long long)c.failed, (unsigned long long)c.decodeMicroseconds,
            (unsigned long long)(shown == m_shownFrames.end() ? 0 : shown->second.frames), c.queued, c.acksOwed);
    }
    std::fprintf(m_statistics, "%lld compositions %d\n", (long long)QDateTime::currentMSecsSinceEpoch(),
                 m_compositions);
    std::fflush(m_statistics);
}

bool ProjectionWindow::signsChanged() {
    for (int slot = 0; slot < m_channels.Count(); ++slot) {
        const auto drawn = m_drawnSigns.find(m_channels.Identity(slot));
        const std::string sign = m_channels.Picture(slot).sign;
        if (drawn == m_drawnSigns.end() ? !sign.empty() : drawn->second != sign)
            return true;
    }
    return false;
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
    m_sinceCompose.start();
    validateSelection();
    const int n = m_channels.Count();
    if (n != m_composedCount || m_selectedIndex != m_composedSelection)
        m_composeAll = true;
    // Only the areas with a new frame are drawn and flushed to the screen, unless the layout changed.
    QRegion region;
    m_drawSlots.assign(size_t(n), m_composeAll);
    for (int slot = 0; slot < n && !m_composeAll; ++slot) {
        const ComposedChannel c = m_channels.Picture(slot);
        const auto shown = m_shownFrames.find(m_channels.Identity(slot));
        const uint64_t published = c.pictures ? c.pictures->Published() : 0;
        const auto sign = m_drawnSigns.find(m_channels.Identity(slot));
        const bool signChanged = sign == m_drawnSigns.end() ? !c.sign.empty() : sign->second != c.sign;
        if (shown == m_shownFrames.end() || shown->second.lastPublished != published ||
            (c.labelName && *c.labelName != c.name) || signChanged) {
            m_drawSlots[size_t(slot)] = true;
            region += ChannelArea(rect(), n, m_selectedIndex, slot);
        }
    }
    if (!m_composeAll && region.isEmpty())
        return; // nothing new to draw
    m_composing = true;
    m_painted = false;
    if (m_composeAll)
        repaint(); // draws now, in paintEvent
    else
        repaint(region);
    m_composing = false;
    if (m_painted) {
        m_composeAll = false;
        m_composedCount = n;
        m_composedSelection = m_selectedIndex;
    }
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
    if (!m_composing) {
        m_composeAll = true; // whatever asked for this paint, the next composition draws every area again
        return;              // the window keeps what the last composition drew
    }
    m_painted = true;
    validateSelection();
    std::vector<ComposedChannel> pictures;
    pictures.reserve(size_t(n));
    std::map<const void*, Shown> shown;
    std::map<const void*, std::string> signs;
    for (int slot = 0; slot < n; ++slot) {
        pictures.push_back(m_channels.Picture(slot));
        // A channel counts a frame as shown when a composition draws a frame it had not drawn before.
        Shown& s = shown[m_channels.Identity(slot)];
        if (auto old = m_shownFrames.find(m_channels.Identity(slot)); old != m_shownFrames.end())
            s = old->second;
        const bool drawn = (m_selectedIndex < 0 ? slot < 4 : slot == m_selectedIndex) &&
                           (size_t(slot) >= m_drawSlots.size() || m_drawSlots[size_t(slot)]);
        const uint64_t published = pictures.back().pictures ? pictures.back().pictures->Published() : 0;
        if (drawn && published != s.lastPublished) {
            s.lastPublished = published;
            ++s.frames;
        }
        // The sign each area shows: the one drawn now, or the one it kept.
        const auto old = m_drawnSigns.find(m_channels.Identity(slot));
        signs[m_channels.Identity(slot)] = drawn                       ? pictures.back().sign
                                           : old != m_drawnSigns.end() ? old->second
                                                                       : std::string();
    }
    CompositionOptions options;
    options.stretch = m_stretch;
    if (m_drawSlots.size() == size_t(n) &&
        std::find(m_drawSlots.begin(), m_drawSlots.end(), false) != m_drawSlots.end())
        options.only = m_drawSlots;
    const bool drawn = ComposeChannels(painter, rect(), pictures, m_selectedIndex, m_labelFont, options);
    screencode::Draw(painter, rect(), m_screenCode, false);
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        // A Wayland compositor blends the window by its alpha, and the pictures' fourth byte is the codec's
        // scratch, not an alpha: black drawn behind everything makes every pixel opaque and keeps its colour.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(rect(), Qt::black);
    }
    if (drawn) {
        m_shownFrames = std::move(shown);
        m_drawnSigns = std::move(signs);
        ++m_compositions;
        emit composed();
    }
}

QMenu* ProjectionWindow::buildWindowMenu() {
    auto* menu = new QMenu(this);
    const int n = m_channels.Count();
    // Presenters waiting for the operator (moderation) come first: the room waits for this answer.
    bool anyHeld = false;
    for (int slot = 0; slot < n && slot < 4; ++slot) {
        if (!m_channels.Held(slot))
            continue;
        anyHeld = true;
        for (const auto& [key, command] : {std::pair{"menushow", kFirstShow}, std::pair{"menurefuse", kFirstRefuse}}) {
            char text[256];
            std::snprintf(text, sizeof text, StationMessages().lookup(key).c_str(), m_channels.PeerName(slot).c_str());
            menu->addAction(QString::fromUtf8(text))->setData(command + slot);
        }
    }
    if (anyHeld)
        menu->addSeparator();
    // With more than one presenter, whose sound the room hears (one at a time), at the top of the menu.
    if (n > 1) {
        for (int slot = 0; slot < n && kFirstSound + slot <= kLastSound; ++slot) {
            char text[256];
            std::snprintf(text, sizeof text, StationMessages().lookup("soundfrom").c_str(),
                          m_channels.PeerName(slot).c_str());
            QAction* item = menu->addAction(QString::fromUtf8(text));
            item->setData(kFirstSound + slot);
            item->setCheckable(true);
            item->setChecked(m_channels.SoundFrom(slot));
        }
        menu->addSeparator();
    }
    QAction* top = menu->addAction(QStringLiteral("Always on Top"));
    top->setData(int(kAlwaysOnTop));
    top->setCheckable(true);
    top->setChecked(m_alwaysOnTop == 1);
    QAction* stretch = menu->addAction(QStringLiteral("Stretch to fill"));
    stretch->setData(int(kStretch));
    stretch->setCheckable(true);
    stretch->setChecked(m_stretch);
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
    if (n > 0) {
        menu->addSeparator();
        for (int slot = 0; slot < n && kFirstDisconnect + slot <= kLastDisconnect; ++slot) {
            QAction* item =
                menu->addAction(QStringLiteral("Disconnect %1").arg(QString::fromStdString(m_channels.PeerName(slot))));
            item->setData(kFirstDisconnect + slot);
        }
    }
    // The station's own items, as in the tray: on a desktop whose panel is covered this is the way to them.
    menu->addSeparator();
    m_tray.addItems(*menu);
    return menu;
}

void ProjectionWindow::openWindowMenu() {
    std::unique_ptr<QMenu> menu(buildWindowMenu());
    const QPoint cursor = QCursor::pos();
    QAction* chosen = menu->exec(cursor - QPoint(menu->sizeHint().width(), 0));
    if (chosen)
        runCommand(chosen->data().toInt()); // after the menu has closed: a dialog it opens runs on its own
}

void ProjectionWindow::runCommand(int id) {
    if (StationTray::IsCommand(id)) {
        m_tray.runCommand(id);
        return;
    }
    if (id == kAlwaysOnTop) {
        m_alwaysOnTop = !m_alwaysOnTop;
        applyZOrder();
        return;
    }
    if (id == kStretch) {
        m_stretch = !m_stretch;
        m_composeAll = true;
        m_repaintFlag = 1; // the pictures go where they now belong at once
        scheduleComposition();
        return;
    }
    if (id >= kFirstShow && id <= kLastShow) {
        if (id - kFirstShow < m_channels.Count())
            m_channels.Admit(id - kFirstShow);
        m_composeAll = true;
        scheduleComposition();
        return;
    }
    if (id >= kFirstRefuse && id <= kLastRefuse) {
        if (id - kFirstRefuse < m_channels.Count())
            m_channels.Refuse(id - kFirstRefuse);
        return;
    }
    if (id >= kFirstSound && id <= kLastSound) {
        if (id - kFirstSound < m_channels.Count())
            m_channels.ChooseSound(id - kFirstSound);
        return;
    }
    if (id >= kFirstDisconnect && id <= kLastDisconnect) {
        if (id - kFirstDisconnect < m_channels.Count())
            m_channels.Disconnect(id - kFirstDisconnect);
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
    m_composeAll = true;
    // The new layout is drawn by the next composition, after the next decoded frame.
    update();
}

void ProjectionWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        leftClick(event->position().toPoint());
        return;
    }
    if (event->button() != Qt::RightButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    openWindowMenu();
}

void ProjectionWindow::leftClick(const QPoint& at) {
    clickHeldChoice(at);
}

bool ProjectionWindow::clickHeldChoice(const QPoint& at) {
    const int n = m_channels.Count();
    for (int slot = 0; slot < n && slot < 4; ++slot) {
        if (!m_channels.Held(slot))
            continue;
        const HeldChoice choice = HeldChoiceLayout(ChannelArea(rect(), n, m_selectedIndex, slot));
        if (choice.show.contains(at)) {
            runCommand(kFirstShow + slot);
            return true;
        }
        if (choice.refuse.contains(at)) {
            runCommand(kFirstRefuse + slot);
            return true;
        }
    }
    return false;
}

void ProjectionWindow::keyPressEvent(QKeyEvent* event) {
    // Escape ends the station, after asking; Enter does nothing here, so a stray key cannot cut anybody off.
    if (event->key() == Qt::Key_Escape) {
        if (confirmEnd())
            end();
        return;
    }
    if (event->key() == Qt::Key_F10 || event->key() == Qt::Key_Menu) {
        openWindowMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProjectionWindow::closeEvent(QCloseEvent* event) {
    event->ignore(); // the window ends through end(), which also hides it
    if (confirmEnd())
        end();
}

bool ProjectionWindow::confirmEnd() {
    if (m_ending)
        return false;
    int presenters = 0;
    for (int slot = 0; slot < m_channels.Count(); ++slot)
        presenters += m_channels.Connected(slot) ? 1 : 0;
    const char* key = presenters == 0 ? "endnobody" : presenters == 1 ? "endone" : "endmany";
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                    QString::fromStdString(StationMessageText(key, std::to_string(presenters))),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default: Enter in the question keeps the station, as Escape does.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, alwaysOnTop());
    return box.exec() == QMessageBox::Yes && !m_ending;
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
    m_composeAll = true;
    QWidget::showEvent(event);
}

void ProjectionWindow::hideEvent(QHideEvent* event) {
    m_shown = 0;
    QWidget::hideEvent(event);
}
