#pragma once
// The projection window: a borderless window over the whole primary screen that shows the pictures of the
// connected presenters. Every decoded frame schedules a composition at once (several frames decoded within one
// display refresh share one composition). Its 30 ms display tick hides it while nobody is connected (the station
// then lives in the tray) and, every 60 ms, composes a frame that an earlier composition could not show. It only
// shows: the channels' own work (their pump, keep-alives and sound) runs on the channel list's timer
// (ChannelDutyTimer), with or without this window. A right click, F10 or the menu key opens its menu: "Always on
// Top", "Stretch to fill", "Show all channels", one item per channel, "Disconnect NAME" for each presenter, and
// the station's own items of the tray menu. It covers the desktop's panels only with "Always on Top".
//
// The decode threads touch only noteDecodedFrame(), repaintFlag(), isShownForDecode() and requestShow();
// everything else runs on the main thread.

#include "station/ProjectionChannels.h"

#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

class QMenu;
class StationTray;

class ProjectionWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMilliseconds = 30;
    // At most one composition per display refresh: the gap between two is the refresh period of the screen the
    // window is on, as the screen reports it (whole milliseconds, rounded down so no refresh goes without one),
    // or this when it reports no usable rate.
    static constexpr int kMinComposeMilliseconds = 16;
    // The gap for a display of refreshHz; rates outside 20-500 Hz are not believed.
    static int ComposeGapForRefresh(double refreshHz);
    int composeGapMilliseconds() const { return m_composeGap; }
    // How often the ticks look for a picture sign (PictureSigns) that came or went: every 240 ms.
    static constexpr int kSignCheckTicks = 8;
    enum Command {
        kAlwaysOnTop = 32778,
        kShowAll = 0x9000,
        kFirstChannel = 0x9001,
        kLastChannel = 0x9004,
        kStretch = 0x9010,
        kFirstDisconnect = 0x9021,
        kLastDisconnect = 0x9024,
        kFirstSound = 0x9031,
        kLastSound = 0x9034,
        kFirstShow = 0x9041,
        kLastShow = 0x9044,
        kFirstRefuse = 0x9051,
        kLastRefuse = 0x9054,
    };

    ProjectionWindow(ProjectionChannels& channels, StationTray& tray, QWidget* parent = nullptr);
    ~ProjectionWindow() override;

    // Initialisation: covers the primary screen but not its panels (Always on Top off), visible, and starts the
    // display tick.
    void start();

    // --- decode thread side ---
    std::atomic<int>& repaintFlag() { return m_repaintFlag; }
    bool isShownForDecode() const { return m_shown.load() != 0; }
    // Posted to the main thread; returns at once.
    void requestShow();
    // A frame was decoded: sets the repaint flag and, once per burst, posts the acknowledgements and the
    // composition to the main thread. Returns at once.
    void noteDecodedFrame();

    // --- main thread ---
    void tick();
    int tickCount() const { return m_tickCount; }
    void compose();
    void validateSelection();
    int selectedIndex() const { return m_selectedIndex; }
    bool alwaysOnTop() const { return m_alwaysOnTop != 0; }
    bool stretchToFill() const { return m_stretch; }
    int compositions() const { return m_compositions; }
    // The window menu as it opens; each action carries its command id as data. The caller owns it.
    // The station's items (Setup ... Exit, StationTray) end it, so the operator reaches them from the projection.
    QMenu* buildWindowMenu();
    // Runs a window command, or a station command through the tray.
    void runCommand(int id);
    // A left click at a point of the window, as the mouse gives it (tests call it directly).
    void leftClick(const QPoint& at);
    // Ends the window: the tray icon goes first, then the window hides and ended() is emitted. Escape and the
    // platform's close request end it too, after asking; Exit in the tray menu calls this directly.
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
    // Asks whether to end the station, naming how many presenters it would cut off; true for Yes.
    bool confirmEnd();
    // Opens the window menu at the cursor (a right click, F10 or the menu key) and runs what was chosen.
    void openWindowMenu();
    // A left click on a held presenter's Show or Refuse button; true when it hit one.
    bool clickHeldChoice(const QPoint& at);
    void applyZOrder();
    // Takes the compose gap from the screen the window is on now.
    void followRefreshRate();
    void showOnScreen();
    void showProjection();
    void onFrameDecoded();
    // Composes now when the last composition is a refresh old, otherwise when it will be.
    void scheduleComposition();
    void writeStatistics();
    // True when a channel's sign differs from the one its area shows.
    bool signsChanged();

    ProjectionChannels& m_channels;
    StationTray& m_tray;
    QTimer m_displayTimer;
    QFont m_labelFont;
    int m_tickCount = 0;
    std::string m_screenCode; // drawn in the bottom right corner while not empty; looked at in the tick
    const void* m_selectedChannel = nullptr;
    int m_selectedIndex = -1;
    int m_alwaysOnTop = 0;
    std::atomic<int> m_repaintFlag{0};
    std::atomic<int> m_decodePosted{0};
    std::atomic<int> m_shown{0};
    QTimer m_composeTimer;
    QElapsedTimer m_sinceCompose;
    int m_composeGap = kMinComposeMilliseconds;
    bool m_stretch = false;
    int m_compositions = 0;
    // The next composition draws every area (after a change of layout, selection or visibility); otherwise only
    // the areas whose channel has a frame it has not drawn yet are drawn and sent to the screen.
    bool m_composeAll = true;
    int m_composedCount = 0;
    int m_composedSelection = -1;
    std::vector<bool> m_drawSlots; // for the paint now running
    // Frames shown per channel, for the statistics: the channel's published count at its last composition.
    struct Shown {
        uint64_t lastPublished = 0;
        uint64_t frames = 0;
    };
    std::map<const void*, Shown> m_shownFrames;
    std::map<const void*, std::string> m_drawnSigns; // per channel, the sign its area shows

    std::FILE* m_statistics = nullptr;
    QElapsedTimer m_sinceStatistics;
    bool m_composing = false; // the paint now running is a composition
    bool m_painted = false;   // the last composition reached paintEvent
    bool m_ending = false;
};
