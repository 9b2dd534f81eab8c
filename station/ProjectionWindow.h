#pragma once
// The projection window: a borderless window over the whole primary screen that shows the pictures of the
// connected presenters. Its 30 ms display tick hides it while nobody is connected (the station then lives in the
// tray), composes after a decoded frame, pumps the channels every 60 ms, sends keep-alives every 3 s and feeds the
// first channel's sound. A right click opens its menu: "Always on Top", "Show all channels", one item per channel.
//
// The decode thread touches only repaintFlag(), isShownForDecode() and requestShow(); everything else runs on the
// main thread.

#include "station/ProjectionChannels.h"

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <atomic>

class QMenu;
class StationTray;

class ProjectionWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMilliseconds = 30;
    enum Command { kAlwaysOnTop = 32778, kShowAll = 0x9000, kFirstChannel = 0x9001, kLastChannel = 0x9004 };

    ProjectionWindow(ProjectionChannels& channels, StationTray& tray, QWidget* parent = nullptr);

    // Initialisation: covers the primary screen, topmost, visible, and starts the display tick.
    void start();

    // --- decode thread side ---
    std::atomic<int>& repaintFlag() { return m_repaintFlag; }
    bool isShownForDecode() const { return m_shown.load() != 0; }
    // Posted to the main thread; returns at once.
    void requestShow();

    // --- main thread ---
    void tick();
    int tickCount() const { return m_tickCount; }
    void compose();
    void validateSelection();
    int selectedIndex() const { return m_selectedIndex; }
    bool alwaysOnTop() const { return m_alwaysOnTop != 0; }
    // The window menu as it opens; each action carries its command id as data. The caller owns it.
    QMenu* buildWindowMenu();
    void runCommand(int id);
    // Ends the window: the tray icon goes first, then the window hides and ended() is emitted.
    void end();
    const QFont& labelFont() const { return m_labelFont; }

signals:
    void firstTickDone();
    void composed();
    void ended();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyZOrder();
    void showOnScreen();
    void showProjection();

    ProjectionChannels& m_channels;
    StationTray& m_tray;
    QTimer m_displayTimer;
    QFont m_labelFont;
    int m_tickCount = 0;
    const void* m_selectedChannel = nullptr;
    int m_selectedIndex = -1;
    int m_alwaysOnTop = 1;
    std::atomic<int> m_repaintFlag{0};
    std::atomic<int> m_shown{0};
    bool m_composing = false; // the paint now running is a composition
    bool m_painted = false;   // the last composition reached paintEvent
    bool m_ending = false;
};
