#include "station/StationShell.h"

#include "common/text/StationMessages.h"
#include "platform/pulse/PulseAudioDevices.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/AboutDialog.h"
#include "station/BrowserPageAddress.h"
#include "station/CDecodeThread.h"
#include "station/ChannelDutyTimer.h"
#include "station/ChannelList.h"
#include "station/ChannelListProjection.h"
#include "station/DiscoveryResponder.h"
#include "station/IdleScreen.h"
#include "station/MakeClientDialog.h"
#include "station/PortHolderCheck.h"
#include "station/PortOwner.h"
#include "station/ProjectionWindow.h"
#include "station/SetupDialog.h"
#include "station/SplashWindow.h"
#include "station/StationActionsWindow.h"
#include "station/StationAddressText.h"
#include "station/StationIdentity.h"
#include "station/StationListener.h"
#include "station/StationMessageBox.h"
#include "station/StationPaths.h"
#include "station/StationSettings.h"
#include "station/StationTray.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdio>
#include <memory>

namespace {

std::pair<int, int> PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::pair<int, int>(screen->size().width(), screen->size().height()) : std::pair<int, int>(0, 0);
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
    // The device opens only when a channel's sound starts playing; without a sound server it stays silent.
    hooks.makePlaybackDevice = [] { return pulse::MakePlaybackDevice(); };
    StationSettings::SetVerbose(options.verbose);
    m_passwordChecks = std::make_unique<PasswordCheckWorker>(StationSettings::CheckPassword);
    hooks.passwordChecks = m_passwordChecks.get();
    m_firstFrameTrials = std::make_unique<FirstFrameTrial>();
    hooks.firstFrameTrials = m_firstFrameTrials.get();
    // The hello says TLS once the port takes it, so a presenter that pinned this station never accepts it in plain.
    hooks.capabilities = [this] {
        wire::Capabilities own = StationChannel::StationCapabilities();
        if (m_speaksTls.load())
            own.features |= wire::kFeatureTls;
        return own;
    };
    m_channels = std::make_unique<ChannelList>(hooks);
    m_dutyTimer = std::make_unique<ChannelDutyTimer>(*m_channels);
}

StationShell::~StationShell() {
    if (m_decodeThread)
        m_decodeThread->Stop();
    // An opener that is still running (xdg-open waits for the viewer on some desktops) is let go, so the
    // manual stays open after the station ends.
    for (QProcess* opener : findChildren<QProcess*>())
        if (opener->state() != QProcess::NotRunning)
            opener->setParent(nullptr);
}

void StationShell::log(const QString& text) const {
    if (m_options.verbose)
        std::fprintf(stderr, "OrvaneStation: %s\n", text.toLocal8Bit().constData());
}

int StationShell::run() {
    // Discovery: answered from now on; without it presenters can still connect by address.
    m_discovery = std::make_unique<DiscoveryResponder>([this] { return m_channels->Count(); });
    const auto [width, height] = PrimaryScreenSize();
    const bool reportPorts = ReportsPorts(m_options);
    if (m_discovery->Create(uint16_t(m_options.discoveryPort), width, height))
        m_options.discoveryPort = m_discovery->Port(); // the one it got when any was asked for
    else
        log(QStringLiteral("no discovery: UDP port %1 cannot be had").arg(m_options.discoveryPort));

    m_splash = SplashWindow::Create(stationpaths::SplashPicture());
    if (m_splash)
        m_splash->showForStartup();

    // The identity is made at the first start, so its fingerprint is known from then on; a damaged one is always
    // reported. With it the port takes TLS beside the plain protocol (a connection is admitted at its first byte);
    // without it, plain only.
    StationTls loaded = LoadStationTls();
    std::shared_ptr<TlsContext> tls = std::move(loaded.context);
    // A certificate the settings name that does not load is always reported; the identity made here serves.
    if (tls && loaded.namedError.empty())
        log(QString::fromStdString(loaded.note));
    else
        std::fprintf(stderr, "OrvaneStation: %s\n", loaded.note.c_str());
    if (tls) {
        m_stationKey = loaded.identity.keyHash;
        m_fingerprint = loaded.identity.Fingerprint();
        if (m_discovery)
            m_discovery->SetStationKey(loaded.identity.keyHash);
    }
    m_speaksTls.store(tls != nullptr);
    m_listener = std::make_unique<StationListener>(*m_channels, std::move(tls));
    if (!m_listener->Open(m_options.port)) {
        m_splash.reset(); // it stays on top and would hide the message box
        // Who holds the port is found out on the event loop (a second or two when the discovery port is asked);
        // the start-up ends with the answer.
        QEventLoop asking;
        PortHolderCheck check;
        check.Start(portowner::ListeningProgram(m_options.port), !(m_discovery && m_discovery->IsCreated()),
                    m_options.discoveryPort, [this, &asking](bool anotherStation) {
                        reportTakenPort(anotherStation);
                        asking.quit();
                    });
        asking.exec();
        return 0;
    }
    // Port 0 asks for any free port: from here on the station goes by the one it got.
    std::string boundAddress;
    unsigned boundPort = 0;
    if (m_listener->GetSockName(boundAddress, boundPort))
        m_options.port = boundPort;
    if (reportPorts) {
        const std::string line =
            StationPortsLine(m_options.port, m_discovery->IsCreated() ? m_options.discoveryPort : 0);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    const QString clientTemplate = stationpaths::PresenterTemplate();
    log(QStringLiteral("Make Client copies %1%2")
            .arg(clientTemplate, QFileInfo(clientTemplate).isExecutable() ? QString() : QStringLiteral(" (missing)")));

    m_tray = std::make_unique<StationTray>();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log(QStringLiteral("no notification area: the menu's actions are in a window"));
        m_actionsWindow = std::make_unique<StationActionsWindow>(*m_tray);
        m_actionsWindow->show();
    }
    // The channels are pumped, kept alive and heard on their own timer, whatever the projection window does.
    m_dutyTimer->start();
    m_projection = std::make_unique<ChannelListProjection>(*m_channels);
    // A presenter that announced a name is shown by it; a plain one by its host name or address.
    m_projection->SetAnnouncedNameSource([](const StationChannel& c) { return c.AnnouncedName(); });
    m_window = std::make_unique<ProjectionWindow>(*m_projection, *m_tray);
    connect(m_window.get(), &ProjectionWindow::ended, this, [this] { m_dutyTimer->stop(); });
    connect(m_tray.get(), &StationTray::setupRequested, this, &StationShell::openSetup);
    connect(m_tray.get(), &StationTray::makeClientRequested, this, &StationShell::openMakeClient);
    connect(m_tray.get(), &StationTray::helpRequested, this, &StationShell::openHelp);
    connect(m_tray.get(), &StationTray::aboutRequested, this, &StationShell::showAbout);
    connect(m_tray.get(), &StationTray::exitRequested, m_window.get(), &ProjectionWindow::end);
    if (m_options.openSetup)
        connect(m_window.get(), &ProjectionWindow::firstTickDone, this, &StationShell::openSetup, Qt::QueuedConnection);

    m_idleScreen = std::make_unique<IdleScreen>();
    connect(m_idleScreen.get(), &IdleScreen::dismissed, this, [this] {
        m_idleDismissed = true;
        updateIdleScreen();
    });
    connect(m_idleScreen.get(), &IdleScreen::menuRequested, m_tray.get(), &StationTray::openMenu);
    connect(m_window.get(), &ProjectionWindow::ended, this, [this] {
        m_ending = true;
        m_statusTimer.stop();
        m_idleScreen->hide();
    });
    m_started.start();
    refreshStatus();
    m_statusTimer.setInterval(250);
    connect(&m_statusTimer, &QTimer::timeout, this, &StationShell::statusTick);
    m_statusTimer.start();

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
    m_idleScreen.reset();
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

void StationShell::keepAboveProjection(QWidget& dialog) const {
    // Opened from the projection's menu while it stays on top, a dialog would open hidden behind it.
    if (m_window && m_window->alwaysOnTop())
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void StationShell::openSetup() {
    refreshStatus();
    SetupDialog dialog(stationpaths::ProgramFile(), stationpaths::PresenterTemplate());
    dialog.setStationAddresses(m_addresses, m_options.port);
    dialog.setStationKey(m_stationKey);
    keepAboveProjection(dialog);
    dialog.exec();
    refreshStatus(); // a new description or idle screen choice shows at once
}

void StationShell::openMakeClient() {
    refreshStatus();
    MakeClientDialog dialog(stationpaths::PresenterTemplate(), m_addresses);
    dialog.setStationKey(m_stationKey);
    dialog.setWindowsTemplate(stationpaths::WindowsPresenterFolder());
    keepAboveProjection(dialog);
    dialog.exec();
}

void StationShell::openHelp() {
    const QString manual = stationpaths::UserManual();
    // Without the file, or without a program that opens PDF files, the person learns where the manual is.
    auto noViewer = [this, manual] {
        log(QStringLiteral("no viewer opened %1").arg(manual));
        ShowStationMessage(nullptr, "nohelpviewer", manual.toStdString());
    };
    if (!QFileInfo(manual).isReadable())
        return noViewer();
    const QString url = QUrl::fromLocalFile(manual).toString(QUrl::FullyEncoded);
    // The desktop's opener reports through its exit status when no program takes PDF files (Qt's own call
    // cannot tell); where it is missing, Qt's way (a portal, $BROWSER) is tried.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl(url)))
            noViewer();
        return;
    }
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Where no desktop environment is recognised, xdg-open runs the viewer itself and ends with it: a failure after
    // the viewer has been open a while is the viewer's own end (the person saw the manual), not a missing viewer.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    connect(process, &QProcess::finished, this,
            [this, process, noViewer, started, manual](int code, QProcess::ExitStatus status) {
                process->deleteLater();
                if (status == QProcess::NormalExit && code == 0)
                    return;
                if (started->elapsed() >= kViewerOpenedMs) {
                    log(QStringLiteral("the viewer of %1 ended with status %2").arg(manual).arg(code));
                    return;
                }
                noViewer();
            });
    connect(process, &QProcess::errorOccurred, this, [process, noViewer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        noViewer();
    });
    process->start(opener, {url});
}

void StationShell::showAbout() {
    refreshStatus();
    std::string connect = addresstext::ConnectLine(m_addresses, m_options.port);
    if (const std::string page = pageUrl(); !page.empty())
        connect += "\nBrowsers present from " + page;
    AboutDialog about(stationpaths::SplashPicture(), QString::fromStdString(connect));
    about.setFingerprint(QString::fromStdString(m_fingerprint));
    keepAboveProjection(about);
    about.exec();
}

std::string StationShell::pageUrl() const {
    // Browsers get no screen capture from a page without TLS: no address to show without it.
    if (!m_speaksTls.load())
        return {};
    unsigned port = m_options.port;
    std::string address;
    if (m_listener)
        m_listener->GetSockName(address, port);
    return browserpage::PageUrl(m_addresses, port);
}

void StationShell::refreshStatus() {
    m_addresses = netaddr::ReachableAddresses(m_addressSource ? m_addressSource() : netaddr::ListInterfaceAddresses());
    if (m_tray) {
        std::string tip = addresstext::Tooltip(StationSettings::Description(), m_addresses, m_options.port);
        if (const std::string page = pageUrl(); !page.empty())
            tip += "\n" + page; // a line of its own, so the tooltip's first line keeps its length rule
        m_tray->setToolTipText(QString::fromStdString(tip));
    }
    updateIdleScreen();
}

void StationShell::statusTick() {
    // Addresses come and go with the network (a cable, DHCP): listed again every 5 seconds.
    if (++m_statusTicks % 20 == 0)
        refreshStatus();
    else
        updateIdleScreen();
}

void StationShell::updateIdleScreen() {
    if (!m_idleScreen || !m_window)
        return;
    const bool nobodyPresents = m_channels->Count() == 0 && !m_window->isVisible();
    if (!nobodyPresents)
        m_idleDismissed = false;
    const bool splashOver = !m_splash || m_started.elapsed() >= SplashWindow::kStartupMilliseconds;
    const bool wanted =
        !m_ending && nobodyPresents && splashOver && !m_idleDismissed && StationSettings::IdleScreen() != 0;
    if (!wanted) {
        if (m_idleScreen->isVisible())
            m_idleScreen->hide();
        return;
    }
    m_idleScreen->setLines(addresstext::IdleScreenLines(StationSettings::Description(), m_addresses, m_options.port,
                                                        StationSettings::NeedPassword() != 0));
    m_idleScreen->setFingerprint(m_fingerprint);
    m_idleScreen->setPageAddress(pageUrl());
    // Not while a menu is open: a window appearing under it would close it.
    if (!m_idleScreen->isVisible() && !QApplication::activePopupWidget()) {
        log(QStringLiteral("idle screen shown"));
        m_idleScreen->showOverScreen();
    }
}

void StationShell::reportTakenPort(bool anotherStation) {
    if (anotherStation) {
        // Another station: started again from a menu, this one would otherwise vanish without a word.
        std::fprintf(stderr, "OrvaneStation: TCP port %u is already taken (another station runs); ending\n",
                     m_options.port);
        std::fflush(stderr);
        ShowStationMessage(nullptr, "alreadyrunning", std::to_string(m_options.port));
        return;
    }
    std::fprintf(stderr,
                 "OrvaneStation: TCP port %u is taken by another program; start the station with --port N "
                 "to use another port; ending\n",
                 m_options.port);
    ShowStationMessage(nullptr, "porttaken", std::to_string(m_options.port));
}
