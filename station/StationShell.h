#pragma once
// The station program's shell: start-up in its order, the tray menu's actions, and the end.
//
//   1. discovery responder on UDP (its failure is ignored)
//   2. splash window, shown for 3 seconds (none when "start.orv" cannot be loaded)
//   3. listening socket on TCP with a backlog of 5, then the ports it got on standard error in one line when a
//      port 0 (any free port) was asked for or with --verbose (StationPortsLine); when the port is taken the program
//      ends here with one line on standard error and a message box: one saying the station already runs and where
//      its menu is when another station holds it (the listening process is a station program, or a station answers
//      discovery on loopback), one naming the port and --port when another program does
//   4. the channel list's duty timer (pump, keep-alive, sound); projection window: display tick, icon, full
//      screen and topmost; then the decode thread starts
//   5. the event loop runs until the projection window ends ("&Exit", Escape, Enter, close request)
//   6. the decode thread is stopped and has ended before the window and the channels are destroyed
//
// While it runs, a status tick (every 250 ms) keeps the tray tooltip on the station's description, addresses and
// port, and shows the idle screen while nobody presents (after the splash's 3 seconds, unless Setup turned it off).
//
// Main thread only.

#include "common/net/InterfaceAddresses.h"
#include "common/net/KeyFingerprint.h"
#include "station/StationOptions.h"

#include "station/FirstFrameTrial.h"
#include "station/PasswordCheckWorker.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChannelDutyTimer;
class ChannelList;
class ChannelListProjection;
class CDecodeThread;
class DiscoveryResponder;
class IdleScreen;
class ProjectionWindow;
class SplashWindow;
class StationActionsWindow;
class StationListener;
class StationTray;
class QWidget;

class StationShell : public QObject {
    Q_OBJECT
public:
    explicit StationShell(const StationOptions& options);
    ~StationShell() override;

    // Runs the station until its projection window ends; returns the process's exit code.
    int run();

    // The ports it listens on: those of the options, or once run() has opened them, the ones a port 0 got.
    unsigned port() const { return m_options.port; }
    unsigned discoveryPort() const { return m_options.discoveryPort; }
    // The station's parts, for tests that drive a running shell.
    ChannelList* channels() { return m_channels.get(); }
    ChannelDutyTimer* channelDutyTimer() { return m_dutyTimer.get(); }
    ProjectionWindow* projectionWindow() { return m_window.get(); }
    StationTray* tray() { return m_tray.get(); }
    StationActionsWindow* actionsWindow() { return m_actionsWindow.get(); }
    IdleScreen* idleScreen() { return m_idleScreen.get(); }
    // The addresses presenters can use, as last listed (every 5 seconds, and after Setup).
    const std::vector<std::string>& addresses() const { return m_addresses; }
    // Where the addresses come from (the machine's interfaces unless a test says otherwise).
    void setAddressSource(netaddr::InterfaceAddressSource source) { m_addressSource = std::move(source); }
    // Lists the addresses again and brings tooltip and idle screen up to date at once.
    void refreshStatus();
    // The presenting page's address on the first reachable address; empty without TLS or an address.
    std::string pageUrl() const;

    void openSetup();
    void openMakeClient();
    void openHelp();
    // A viewer that ran this long before it failed had opened the manual: its failure is not reported as a missing
    // viewer.
    static constexpr qint64 kViewerOpenedMs = 3000;
    void showAbout();

private:
    class DecodeOwner;
    void onChannelClosed(int parameter);
    void log(const QString& text) const;
    void statusTick();
    void updateIdleScreen();
    // The line (and the box, when another program holds the port) for a port that cannot be had.
    void reportTakenPort(bool anotherStation);
    // A dialog opened while the projection shows with Always on Top stays above it.
    void keepAboveProjection(QWidget& dialog) const;

    StationOptions m_options;
    // Destroyed in reverse order: decode thread first, then the window, the tray, the listener, the channels.
    std::unique_ptr<PasswordCheckWorker> m_passwordChecks; // outlives the channels that use it
    std::unique_ptr<FirstFrameTrial> m_firstFrameTrials;   // as well
    std::atomic<bool> m_speaksTls{false};                  // the listener takes TLS (the identity could be had)
    std::unique_ptr<ChannelList> m_channels;
    std::unique_ptr<ChannelDutyTimer> m_dutyTimer; // pumps m_channels: goes before them
    std::unique_ptr<DiscoveryResponder> m_discovery;
    std::unique_ptr<SplashWindow> m_splash;
    std::unique_ptr<StationListener> m_listener;
    std::unique_ptr<StationTray> m_tray;
    std::unique_ptr<StationActionsWindow> m_actionsWindow; // only when the desktop has no notification area
    std::unique_ptr<ChannelListProjection> m_projection;
    std::unique_ptr<ProjectionWindow> m_window;
    std::unique_ptr<DecodeOwner> m_decodeOwner;
    std::unique_ptr<CDecodeThread> m_decodeThread;

    netaddr::InterfaceAddressSource m_addressSource = netaddr::ListInterfaceAddresses;
    std::vector<std::string> m_addresses;
    std::optional<KeyHash> m_stationKey; // the key presenters pin, when encrypted sessions are on
    std::string m_fingerprint;           // its fingerprint; empty without one
    std::unique_ptr<IdleScreen> m_idleScreen;
    QTimer m_statusTimer;
    QElapsedTimer m_started;
    int m_statusTicks = 0;
    bool m_idleDismissed = false; // Escape or a click on the idle screen: hidden until a presenter came and went
    bool m_ending = false;
};
