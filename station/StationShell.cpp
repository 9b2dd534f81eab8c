#include "station/StationShell.h"

#include "platform/pulse/PulseAudioDevices.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/CDecodeThread.h"
#include "station/ChannelList.h"
#include "station/ChannelListProjection.h"
#include "station/DiscoveryResponder.h"
#include "station/MakeClientDialog.h"
#include "station/ProjectionWindow.h"
#include "station/ScreenFrameDecoder.h"
#include "station/SetupDialog.h"
#include "station/SplashWindow.h"
#include "station/StationSettings.h"
#include "station/StationActionsWindow.h"
#include "station/StationListener.h"
#include "station/StationPaths.h"
#include "station/StationTray.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdio>

namespace {

std::pair<int, int> PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::pair<int, int>(screen->size().width(), screen->size().height())
                  : std::pair<int, int>(0, 0);
}

} // namespace

// What the decode thread asks of the projection window; called on the decode thread, never waits.
class StationShell::DecodeOwner final : public DecodeThreadOwner {
public:
    explicit DecodeOwner(ProjectionWindow& window) : m_window(window) {}
    bool ProjectionHidden() const override { return !m_window.isShownForDecode(); }
    void PostShowProjection() override { m_window.requestShow(); }
    void SetRepaint() override { m_window.noteDecodedFrame(); }

private:
    ProjectionWindow& m_window;
};

StationShell::StationShell(const StationOptions& options) : m_options(options) {
    QtSocketEventLoop::Install();
    StationChannelHooks hooks;
    hooks.postChannelClosed = [this](int parameter) {
        QMetaObject::invokeMethod(
            this, [this, parameter] { onChannelClosed(parameter); }, Qt::QueuedConnection);
    };
    hooks.screenSize = PrimaryScreenSize;
    hooks.makeDecoder = MakeScreenFrameDecoder;
    // The device opens only when a channel's sound starts playing; without a sound server it stays silent.
    hooks.makePlaybackDevice = [] { return pulse::MakePlaybackDevice(); };
    StationSettings::SetVerbose(options.verbose);
    m_passwordChecks = std::make_unique<PasswordCheckWorker>(StationSettings::CheckPassword);
    hooks.passwordChecks = m_passwordChecks.get();
    m_channels = std::make_unique<ChannelList>(hooks);
}

StationShell::~StationShell() {
    if (m_decodeThread)
        m_decodeThread->Stop();
}

void StationShell::log(const QString& text) const {
    if (m_options.verbose)
        std::fprintf(stderr, "OrvaneStation: %s\n", text.toLocal8Bit().constData());
}

int StationShell::run() {
    // Discovery: answered from now on; without it presenters can still connect by address.
    m_discovery = std::make_unique<DiscoveryResponder>([this] { return m_channels->Count(); });
    const auto [width, height] = PrimaryScreenSize();
    if (m_discovery->Create(uint16_t(m_options.discoveryPort), width, height))
        log(QStringLiteral("answering discovery on UDP port %1").arg(m_options.discoveryPort));
    else
        log(QStringLiteral("no discovery: UDP port %1 cannot be had").arg(m_options.discoveryPort));

    m_splash = SplashWindow::Create(stationpaths::SplashPicture());
    if (m_splash)
        m_splash->showForStartup();

    m_listener = std::make_unique<StationListener>(*m_channels);
    if (!m_listener->Open(m_options.port)) {
        // Nothing on screen (a second station must end quietly), but a person starting it from a terminal
        // learns why.
        std::fprintf(stderr, "OrvaneStation: TCP port %u is already taken (another station runs); ending\n",
                     m_options.port);
        m_splash.reset();
        return 0;
    }
    log(QStringLiteral("listening on TCP port %1").arg(m_options.port));
    const QString clientTemplate = stationpaths::PresenterTemplate();
    log(QStringLiteral("Make Client copies %1%2")
            .arg(clientTemplate,
                 QFileInfo(clientTemplate).isExecutable() ? QString() : QStringLiteral(" (missing)")));

    m_tray = std::make_unique<StationTray>();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log(QStringLiteral("no notification area: the menu's actions are in a window"));
        m_actionsWindow = std::make_unique<StationActionsWindow>(*m_tray);
        m_actionsWindow->show();
    }
    m_projection = std::make_unique<ChannelListProjection>(*m_channels);
    m_window = std::make_unique<ProjectionWindow>(*m_projection, *m_tray);
    connect(m_tray.get(), &StationTray::setupRequested, this, &StationShell::openSetup);
    connect(m_tray.get(), &StationTray::makeClientRequested, this, &StationShell::openMakeClient);
    connect(m_tray.get(), &StationTray::helpRequested, this, &StationShell::openHelp);
    connect(m_tray.get(), &StationTray::aboutRequested, this, &StationShell::showAbout);
    connect(m_tray.get(), &StationTray::exitRequested, m_window.get(), &ProjectionWindow::end);
    if (m_options.openSetup)
        connect(m_window.get(), &ProjectionWindow::firstTickDone, this, &StationShell::openSetup,
                Qt::QueuedConnection);

    QEventLoop loop;
    connect(m_window.get(), &ProjectionWindow::ended, &loop, &QEventLoop::quit);
    m_window->start();
    m_decodeOwner = std::make_unique<DecodeOwner>(*m_window);
    m_decodeThread = std::make_unique<CDecodeThread>(*m_channels);
    m_decodeThread->SetOwner(m_decodeOwner.get());
    m_decodeThread->Start();

    loop.exec();

    // The decode thread holds channels and reports to the window: it ends before either goes.
    m_decodeThread->Stop();
    m_decodeThread.reset();
    m_decodeOwner.reset();
    m_window.reset();
    m_actionsWindow.reset();
    m_splash.reset();
    m_listener.reset();
    m_channels->CloseAll();
    log(QStringLiteral("ended"));
    return 0;
}

void StationShell::onChannelClosed(int parameter) {
    if (parameter == 1)
        m_channels->Purge();
}

void StationShell::openSetup() {
    SetupDialog dialog(stationpaths::ProgramFile(), stationpaths::PresenterTemplate());
    dialog.exec();
}

void StationShell::openMakeClient() {
    MakeClientDialog dialog(stationpaths::PresenterTemplate());
    dialog.exec();
}

void StationShell::openHelp() {
    // Whatever the desktop reports for a missing file is its own; the station shows nothing.
    QDesktopServices::openUrl(QUrl::fromLocalFile(stationpaths::UserManual()));
}

void StationShell::showAbout() {
    if (m_splash)
        m_splash->showModal();
}
