#include "station/StationShell.h"

#include "common/net/DiscoveryDatagram.h"
#include "common/text/StationMessages.h"
#include "platform/pulse/PulseAudioDevices.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/AboutDialog.h"
#include "station/CDecodeThread.h"
#include "station/ChannelDutyTimer.h"
#include "station/ChannelList.h"
#include "station/ChannelListProjection.h"
#include "station/DiscoveryResponder.h"
#include "station/IdleScreen.h"
#include "station/MakeClientDialog.h"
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
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QUrl>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    if (m_discovery->Create(uint16_t(m_options.discoveryPort), width, height))
        log(QStringLiteral("answering discovery on UDP port %1").arg(m_options.discoveryPort));
    else
        log(QStringLiteral("no discovery: UDP port %1 cannot be had").arg(m_options.discoveryPort));

    m_splash = SplashWindow::Create(stationpaths::SplashPicture());
    if (m_splash)
        m_splash->showForStartup();

    // The identity is made at the first start, so its fingerprint is known from then on; a damaged one is always
    // reported. The port stays plain TCP: given the context, StationListener would take TLS on it too, but would
    // then admit a connection at its first byte instead of at its connect.
    std::string identityNote;
    if (StationTlsContext(identityNote))
        log(QString::fromStdString(identityNote));
    else
        std::fprintf(stderr, "OrvaneStation: %s\n", identityNote.c_str());
    m_listener = std::make_unique<StationListener>(*m_channels);
    if (!m_listener->Open(m_options.port)) {
        m_splash.reset(); // it stays on top and would hide the message box
        reportTakenPort();
        return 0;
    }
    log(QStringLiteral("listening on TCP port %1").arg(m_options.port));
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

void StationShell::openSetup() {
    refreshStatus();
    SetupDialog dialog(stationpaths::ProgramFile(), stationpaths::PresenterTemplate());
    dialog.setStationAddresses(m_addresses, m_options.port);
    dialog.exec();
    refreshStatus(); // a new description or idle screen choice shows at once
}

void StationShell::openMakeClient() {
    refreshStatus();
    MakeClientDialog dialog(stationpaths::PresenterTemplate(), m_addresses);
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
    connect(process, &QProcess::finished, this, [process, noViewer](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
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
    AboutDialog about(stationpaths::SplashPicture(),
                      QString::fromStdString(addresstext::ConnectLine(m_addresses, m_options.port)));
    about.exec();
}

void StationShell::refreshStatus() {
    m_addresses = netaddr::ReachableAddresses(m_addressSource ? m_addressSource() : netaddr::ListInterfaceAddresses());
    if (m_tray)
        m_tray->setToolTipText(
            QString::fromStdString(addresstext::Tooltip(StationSettings::Description(), m_addresses, m_options.port)));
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
    // Not while a menu is open: a window appearing under it would close it.
    if (!m_idleScreen->isVisible() && !QApplication::activePopupWidget()) {
        log(QStringLiteral("idle screen shown"));
        m_idleScreen->showOverScreen();
    }
}

bool StationShell::anotherStationHoldsThePort() const {
    // The process that listens on the port is a station program (ours to look into: the same user, or root).
    const std::string holder = portowner::ListeningProgram(m_options.port);
    if (!holder.empty())
        return holder.substr(holder.rfind('/') + 1).rfind("OrvaneStation", 0) == 0;
    // Otherwise ask on the discovery port. Our own responder holding it means no other station answers there.
    if (m_discovery && m_discovery->IsCreated())
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(m_options.discoveryPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto query = discovery::EncodeQuery();
    bool answered = false;
    // Two tries a second apart: a station that is itself still starting answers once its event loop runs.
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            ssize_t(query.size()))
            break;
        pollfd p{fd, POLLIN, 0};
        uint8_t reply[discovery::kPresenterReceiveSize];
        discovery::DiscoveryReply parsed;
        if (::poll(&p, 1, 1000) == 1) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            answered = n > 0 && discovery::ParseReply(reply, size_t(n), &parsed);
        }
    }
    ::close(fd);
    return answered;
}

void StationShell::reportTakenPort() {
    if (anotherStationHoldsThePort()) {
        // Another station: nothing on screen (a second station ends quietly), one line for a terminal.
        std::fprintf(stderr, "OrvaneStation: TCP port %u is already taken (another station runs); ending\n",
                     m_options.port);
        return;
    }
    std::fprintf(stderr,
                 "OrvaneStation: TCP port %u is taken by another program; start the station with --port N "
                 "to use another port; ending\n",
                 m_options.port);
    ShowStationMessage(nullptr, "porttaken", std::to_string(m_options.port));
}
