#pragma once
// The station program's shell: start-up in its order, the tray menu's actions, and the end.
//
//   1. discovery responder on UDP (its failure is ignored)
//   2. splash window, shown for 3 seconds (none when "start.orv" cannot be loaded)
//   3. listening socket on TCP with a backlog of 5; when the port is taken (another station runs) the program
//      ends here, silently on screen, with one line on standard error
//   4. projection window: display tick, icon, full screen and topmost; then the decode thread starts
//   5. the event loop runs until the projection window ends ("&Exit", Escape, Enter, close request)
//   6. the decode thread is stopped and has ended before the window and the channels are destroyed
//
// Main thread only.

#include "station/StationOptions.h"

#include "station/PasswordCheckWorker.h"

#include <QObject>
#include <memory>

class ChannelList;
class ChannelListProjection;
class CDecodeThread;
class DiscoveryResponder;
class ProjectionWindow;
class SplashWindow;
class StationActionsWindow;
class StationListener;
class StationTray;

class StationShell : public QObject {
    Q_OBJECT
public:
    explicit StationShell(const StationOptions& options);
    ~StationShell() override;

    // Runs the station until its projection window ends; returns the process's exit code.
    int run();

    // The station's parts, for tests that drive a running shell.
    ChannelList* channels() { return m_channels.get(); }
    ProjectionWindow* projectionWindow() { return m_window.get(); }
    StationTray* tray() { return m_tray.get(); }
    StationActionsWindow* actionsWindow() { return m_actionsWindow.get(); }

    void openSetup();
    void openMakeClient();
    void openHelp();
    void showAbout();

private:
    class DecodeOwner;
    void onChannelClosed(int parameter);
    void log(const QString& text) const;

    StationOptions m_options;
    // Destroyed in reverse order: decode thread first, then the window, the tray, the listener, the channels.
    std::unique_ptr<PasswordCheckWorker> m_passwordChecks; // outlives the channels that use it
    std::unique_ptr<ChannelList> m_channels;
    std::unique_ptr<DiscoveryResponder> m_discovery;
    std::unique_ptr<SplashWindow> m_splash;
    std::unique_ptr<StationListener> m_listener;
    std::unique_ptr<StationTray> m_tray;
    std::unique_ptr<StationActionsWindow> m_actionsWindow; // only when the desktop has no notification area
    std::unique_ptr<ChannelListProjection> m_projection;
    std::unique_ptr<ProjectionWindow> m_window;
    std::unique_ptr<DecodeOwner> m_decodeOwner;
    std::unique_ptr<CDecodeThread> m_decodeThread;
};
