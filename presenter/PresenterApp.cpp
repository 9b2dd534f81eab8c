#include "presenter/PresenterApp.h"

#include "common/client/StationPins.h"
#include "common/net/KeyFingerprint.h"
#include "common/net/TlsContext.h"
#include "common/text/PresenterMessages.h"
#ifndef _WIN32
#include "platform/openh264/OpenH264RegionCoder.h"
#endif
#include "presenter/CAudioThread.h"
#include "presenter/CScrThread.h"
#include "presenter/CaptureBackends.h"
#include "presenter/ConnectionLifecycle.h"
#include "presenter/PresenterConnection.h"
#include "presenter/PresenterDisplayName.h"
#include "presenter/PresenterState.h"

#ifdef _WIN32
#include "platform/win32/WindowsAudioDevices.h"
namespace sound = win32;
using SoundSourceLister = win32::WaveInSourceLister;
#else
#include "platform/pulse/PulseAudioDevices.h"
#include "platform/pulse/PulseSourceList.h"
namespace sound = pulse;
using SoundSourceLister = pulse::PulseSourceLister;
#endif
#include "presenter/CMainSheet.h"
#include "presenter/CMainWindow.h"
#include "presenter/PresenterUi.h"
#include "presenter/SignalQuit.h"
#include "presenter/SingleInstance.h"
#include "presenter/StationBusyQuery.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// The client side of every encrypted session of this process: making one costs more than a handshake.
std::shared_ptr<TlsContext> ClientContext() {
    static const std::shared_ptr<TlsContext> context = TlsContext::Client();
    return context;
}

// A TLS attempt that ended this way before its handshake was done met a station that speaks only the plain
// protocol (it closes a connection whose first bytes are no message): such a station, never pinned, is spoken to
// in plain.
bool EndedBeforeHandshake(int error) {
    return error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
}

// Wires the presenter together: the capture source, encoder and worker threads, the one connection, and the
// lifecycle that drives them from the main window's events. Each base is one side the others talk to.
class Presenter final : public PresenterConnectionOwner,
                        public CaptureHost,
                        public AudioBlockSender,
                        public lifecycle::Connection,
                        public lifecycle::Workers,
                        public lifecycle::Display,
                        public lifecycle::Clock {
public:
    // display and session: the same backend's as source.
    Presenter(const PresenterOptions& options, CaptureSource& source, DisplayControl& display, CaptureSession& session)
        : m_options(options), m_displayControl(display), m_can(display.Capabilities()), m_session(session),
          m_plainConnection(*this),
          m_tlsConnection(*this, ClientContext(), [this](const KeyHash& offered) { return CheckStationKey(offered); }),
          m_connection(&m_tlsConnection), m_screen(source, m_encoder, *this),
          m_audio(AudioThreadFlags{m_state.running, m_state.paused, m_state.audioEnabled, m_state.audioFormat,
                                   m_state.audioBusy},
                  *this, sound::MakeRecordingDevice()),
          m_ui(m_window, m_sheet), m_lifecycle(m_ui, *this, *this, *this, *this, options.port) {
        QObject::connect(m_window.PauseBox(), &QCheckBox::toggled, m_window.PauseBox(), [this](bool on) {
            m_state.paused.store(on ? 1 : 0);
            m_plainConnection.SetPaused(on);
            m_tlsConnection.SetPaused(on);
        });
        const bool tls = !options.plain && ClientContext();
        if (!options.plain && !ClientContext())
            std::fprintf(stderr, "OrvanePresenter: no TLS client context; speaking the plain protocol\n");
            // Moving photo-like regions as H.264 to stations that take them (ORVANE_NO_VIDEO_REGIONS: SCV2 alone).
            // The Windows build has no OpenH264 yet: SCV2 alone there.
#ifdef _WIN32
        const bool regions = false;
#else
        const bool regions = !std::getenv("ORVANE_NO_VIDEO_REGIONS");
        if (regions)
            m_screen.SetRegionEncoder(std::make_unique<OpenH264RegionEncoder>());
#endif
        for (PresenterConnection* c : {&m_plainConnection, &m_tlsConnection}) {
            c->SetAnnouncedName(options.name.empty() ? PresenterDisplayName() : options.name);
            c->SetAnnouncesTls(tls);
            c->SetAnnouncesVideoRegions(regions);
        }
        m_window.onCloseRequest = [this] { m_lifecycle.CloseRequest(); };
        m_lifecycle.afterStationInformation = [this] { AfterStationInformation(); };
        m_window.onTimer = [this] {
            WatchCaptureSession();
            m_lifecycle.TimerStep();
        };
        // A presenter whose screen stands still, or that is paused, sends few frames or none: a keep-alive after a
        // second without any message tells the station it is still there.
        m_keepAlive.setInterval(kKeepAliveCheckMs);
        QObject::connect(&m_keepAlive, &QTimer::timeout, &m_window,
                         [this] { Active().KeepAliveIfQuiet(kQuietBeforeKeepAliveMs); });
        m_keepAlive.start();

        if (options.server)
            m_sheet.general.serverAddress = *options.server;
        if (options.password) {
            m_sheet.general.password = *options.password;
            m_sheet.general.needPassword = 1;
        }
        if (options.code)
            m_sheet.general.screenCode = *options.code;
        m_sheet.general.discoveryPort = options.discoveryPort;
        m_sheet.screen.Select(options.fps.value_or(-1), options.cpu.value_or(-1));
        // A display that cannot present one monitor by name (through the portal the monitor is the one picked in the
        // desktop's own dialog) has no list to offer, and its note says why a --monitor is not used.
        if (OffersMonitorChoice())
            m_sheet.screen.monitorLister = [this] { return m_displayControl.Monitors(); };
        if (!options.monitor.empty() && !OffersMonitorChoice())
            std::fprintf(stderr, "OrvanePresenter: --monitor %s %s\n", options.monitor.c_str(),
                         m_can.monitorChoiceNote.c_str());
        else if (!options.monitor.empty())
            ChooseMonitor(options.monitor);
        m_sheet.audio.lister = &m_sources;
        if (options.audio) {
            m_sheet.audio.transferAudio = 1;
            m_sheet.audio.available = m_sheet.audio.choice.Initialise(m_sources);
            if (!options.audioSource.empty() && m_sheet.audio.available &&
                !m_sheet.audio.choice.ChooseByName(options.audioSource))
                Verbose("recording source %s not found; using the preselected one\n", options.audioSource.c_str());
        }
        if (options.connect)
            m_ui.ConfirmNextSheet();
        m_ui.SetVerbose(options.verbose);
        // Without a screen to show a question on, --connect cannot be asked whether to trust a changed identity.
        const QString platform = QGuiApplication::platformName();
        m_ui.SetCanAsk(!(options.connect && (platform == "offscreen" || platform == "minimal")));
    }

    CMainWindow& Window() {
        return m_window;
    }
    // SIGINT or SIGTERM: the display mode is put back and the program ends.
    void EndNow() {
        Verbose("ending on a signal\n");
        m_lifecycle.EndNow();
    }

    // --monitor NAME: a name the display does not report is said at once, and all monitors are presented.
    void ChooseMonitor(const std::string& name) {
        const std::vector<MonitorArea> monitors = m_displayControl.Monitors();
        std::string names;
        for (const MonitorArea& m : monitors) {
            if (m.name == name) {
                m_sheet.screen.monitorName = name;
                return;
            }
            names += (names.empty() ? "" : ", ") + m.name;
        }
        std::fprintf(stderr, "OrvanePresenter: no monitor named %s; presenting all monitors (monitors: %s)\n",
                     name.c_str(), names.empty() ? "none reported" : names.c_str());
    }

    // A screen cast the desktop ended (sharing stopped from its indicator, the compositor or PipeWire gone): said in
    // the window and on standard error, then back to the settings sheet; its OK asks for the screen again (the
    // portal's dialog). An X display's session is never lost.
    void WatchCaptureSession() {
        if (m_captureLost)
            return;
        const std::string reason = m_session.LostReason();
        if (reason.empty())
            return;
        m_captureLost = true;
        const std::string text = "Screen sharing has ended: " + reason +
                                 ".\nChoose OK in the settings to share the screen again, or Cancel to exit.";
        std::fprintf(stderr, "OrvanePresenter: screen sharing ended: %s\n", reason.c_str());
        m_window.PostStatusText(QString::fromStdString("Screen sharing has ended: " + reason));
        m_window.showNormal();
        m_lifecycle.OnCaptureLost(text);
    }

    // Opening of the main window; false when the program ends at once.
    bool Open() {
        if (!m_lifecycle.Open())
            return false;
        m_window.StartTimer();
        return !m_lifecycle.Ended();
    }

    // PresenterConnectionOwner
    void OnConnectionResult(int error) override {
        Verbose("connection result %d%s\n", error, Active().Encrypted() ? " (TLS)" : "");
        if (!Active().Encrypted()) {
            m_lifecycle.OnConnectionResult(error);
            return;
        }
        if (error == 0) {
            if (!m_pinned && m_offered && !m_pins.Pin(m_attemptStation, *m_offered))
                std::fprintf(stderr, "OrvanePresenter: cannot keep the station's fingerprint in %s\n",
                             m_pins.Path().c_str());
            Verbose("station %s: fingerprint %s\n", m_attemptStation.c_str(),
                    m_offered ? KeyFingerprintText(*m_offered).c_str() : "none");
            m_lifecycle.OnConnectionResult(0);
            return;
        }
        if (error == TlsSession::kRefusedKey && m_pinned && m_offered) {
            const std::string before = KeyFingerprintText(*m_pinned), now = KeyFingerprintText(*m_offered);
            std::fprintf(stderr,
                         "OrvanePresenter: the station at %s presents another identity than before "
                         "(fingerprint before %s, now %s); nothing was sent to it\n",
                         m_attemptAddress.c_str(), before.c_str(), now.c_str());
            m_lifecycle.OnIdentityChanged(before, now);
            return;
        }
        if (!m_pinned && EndedBeforeHandshake(error)) {
            Verbose("the station at %s ended the TLS attempt before its handshake: speaking plain\n",
                    m_attemptAddress.c_str());
            m_fallback = true;
            m_connection.store(&m_plainConnection);
            errno = 0;
            if (m_plainConnection.CreateAndConnect(m_attemptAddress, m_attemptPort) == 0)
                m_lifecycle.OnConnectionResult(errno ? errno : EINVAL);
            return;
        }
        m_lifecycle.OnConnectionResult(error);
    }
    // A station reached in plain after a TLS attempt that says it takes TLS: the attempt was broken off on the way.
    void OnStationHello() override {
        if (!m_fallback || &Active() != &m_plainConnection ||
            !m_plainConnection.StationCapabilities().Has(wire::kFeatureTls))
            return;
        std::fprintf(stderr, "OrvanePresenter: the station at %s takes TLS, but the TLS attempt failed: closing\n",
                     m_attemptAddress.c_str());
        m_plainConnection.Close();
        m_lifecycle.OnDowngradeRefused();
    }
    void OnStationInformation(const uint8_t* payload, size_t length) override {
        // The handshake as the user waits for it: connect, TLS (and a fallback), hello, password, probe.
        const auto took = std::chrono::steady_clock::now() - m_connectBegan;
        Verbose("station information %.1f ms after the connect began%s\n",
                std::chrono::duration<double, std::milli>(took).count(), Active().Encrypted() ? " (TLS)" : "");
        if (!m_lifecycle.OnStationInformation(std::vector<uint8_t>(payload, payload + length)))
            Verbose("station information ignored: not the first on this connection\n");
    }
    // What the probe measured and what the capture now runs with (after the slow-link question, when asked).
    void AfterStationInformation() {
        Verbose("reply time %lld ms: send window %d, quality %d, frame rate %d\n",
                static_cast<long long>(m_lifecycle.ProbeTime()), m_screen.SendWindow(), m_screen.Quality(),
                m_screen.FrameRate());
    }
    void OnPasswordRejected() override {
        Verbose("password rejected\n");
        m_lifecycle.OnPasswordRejected();
    }
    void OnHeldProbeSent() override {
        m_lifecycle.OnProbeSent();
    }
    void OnAccessRefused(uint16_t reason) override {
        Verbose("access refused (%u)\n", unsigned(reason));
        m_lifecycle.OnAccessRefused(reason);
    }
    void OnConnectionLost() override {
        Verbose("connection lost\n");
        m_lifecycle.OnConnectionLost();
    }
    void OnConnectionBroken() override {
        Verbose("connection broken: the station's data is not messages\n");
        m_lifecycle.OnConnectionBroken();
    }
    void OnStationNotice(wire::StationNotice notice) override {
        Verbose("station notice %d%s\n", int(notice),
                notice == wire::StationNotice::kDisconnectedByOperator ? ": disconnected by the operator" : "");
        m_lifecycle.OnStationNotice(uint16_t(notice));
    }
    int CaptureRunning() override {
        return m_state.running.load();
    }
    void PostCaptureTick() override {
        m_screen.PostThreadMessage(CScrThread::kTickCommand);
    }

    // CaptureHost
    int CapturePaused() override {
        return m_state.paused.load();
    }
    FrameSink* CurrentConnection() override {
        return &Active();
    }
    void PostStatusText(const std::string& text) override {
        Verbose("%s\n", text.c_str());
        m_window.PostStatusText(QString::fromStdString(text));
    }
    void MonitorGivenUp(const std::string& name) override {
        Verbose("monitor %s gave way to all monitors\n", name.c_str());
        // The page follows, so that the next connection and the next showing of the sheet present all monitors.
        QMetaObject::invokeMethod(
            &m_window, [this] { m_sheet.screen.monitorName.clear(); }, Qt::QueuedConnection);
    }

    // AudioBlockSender
    int ReadyToSend() override {
        return Active().ReadyToSend();
    }
    int SendAudioBlock(uint32_t type, const uint8_t* data, size_t count) override {
        // No sound before the station has proven the access exchange, as no frame.
        if (Active().Encrypted() && !Active().AccessConfirmed())
            return 0;
        return Active().SendMessage(uint16_t(type), data, uint32_t(count), false, 0);
    }

    // lifecycle::Connection
    int Connect(const std::string& address, int port) override {
        if (m_captureLost) {
            std::string error;
            if (!m_session.Restart(&error)) {
                // Still without a screen: no connection either, and the next OK asks again.
                std::fprintf(stderr, "OrvanePresenter: %s\n", error.c_str());
                m_ui.Prompt("capturelost", "Cannot capture the screen: " + error);
                return ECANCELED;
            }
            m_captureLost = false;
        }
        const bool tls = !m_options.plain && ClientContext();
        Verbose("connecting to %s:%d%s\n", address.c_str(), port, tls ? " (TLS)" : "");
        // Both connections stay (the capture and audio threads hold on to the one in use); only one is open.
        m_plainConnection.Close();
        m_tlsConnection.Close();
        m_attemptAddress = address;
        m_attemptPort = unsigned(port);
        m_connectBegan = std::chrono::steady_clock::now();
        m_attemptStation = StationPins::StationKey(address, unsigned(port));
        m_pinned = tls ? m_pins.Find(m_attemptStation) : std::nullopt;
        m_offered.reset();
        m_fallback = false;
        m_connection.store(tls ? &m_tlsConnection : &m_plainConnection);
        m_tlsConnection.SetScreenCode(m_sheet.general.screenCode);
        errno = 0;
        if (Active().CreateAndConnect(address, unsigned(port)) != 0)
            return 0;
        return errno ? errno : EINVAL;
    }
    void Close() override {
        Active().Close();
    }
    // The connection objects are kept and connected afresh: the capture and audio threads hold on to them.
    void Renew() override {
        Active().Close();
    }
    bool IsConnected() override {
        return Active().Connected() != 0;
    }
    // Every send of the handshake comes after this: so the hello, sent here, is always the connection's first message.
    void MarkConnected() override {
        Active().BeginHandshake();
    }
    void SetKeepAliveOptions() override {
        Active().SetKeepAliveOptions();
    }
    void Send(uint16_t type, const std::vector<uint8_t>& payload) override {
        Active().SendHandshake(type, payload);
    }
    int64_t LastAcknowledgementTime() override {
        return Active().LastAcknowledgementTime();
    }
    int64_t WaitingForAcknowledgementSince() override {
        return Active().WaitingForAcknowledgementSince();
    }
    // Only a station that answered the hello sends something every second; a plain one may be quiet for longer.
    int64_t LastHeardTime() override {
        return Active().Connected() && Active().StationAnnounced() ? Active().LastHeardTime() : 0;
    }
    void AskStationDescription(const std::string& address, std::function<void(const std::string&)> answered) override {
        m_busyQuery.Ask(
            address, m_options.discoveryPort,
            StationBusyQuery::Described([answered = std::move(answered)](int, const std::string& d) { answered(d); }));
    }
    bool Encrypted() override {
        return Active().Encrypted();
    }
    void TrustOfferedIdentity() override {
        if (!m_offered || !m_pins.Pin(m_attemptStation, *m_offered)) {
            std::fprintf(stderr, "OrvanePresenter: cannot keep the station's fingerprint in %s\n",
                         m_pins.Path().c_str());
            return;
        }
        Verbose("station %s: now trusted with fingerprint %s\n", m_attemptStation.c_str(),
                KeyFingerprintText(*m_offered).c_str());
    }
    void AskStationBusy(const std::string& address, std::function<void(int)> answered) override {
        m_busyQuery.Ask(address, m_options.discoveryPort, [this, address, answered = std::move(answered)](int busy) {
            Verbose("station %s says it is %s\n", address.c_str(), busy < 0 ? "nothing" : busy ? "busy" : "free");
            answered(busy);
        });
    }

    // lifecycle::Workers
    void StartThreads(bool audio) override {
        if (audio)
            m_audio.StartThread();
        m_screen.StartThread();
    }
    void SelectAudioSource(int) override {
        std::string name;
        if (m_sheet.audio.choice.SelectChosenSource(m_state.audioFormat, name))
            m_audio.SetSource(name);
    }
    void SetScreenBudget(int maxCpuLoad, int frameRate) override {
        m_screen.SetMaxCpuLoad(maxCpuLoad);
        m_screen.SetFrameRate(frameRate);
        m_screen.SetMonitor(m_sheet.screen.monitorName);
    }
    void SetSendWindow(int window) override {
        m_screen.SetSendWindow(window);
    }
    void SetQuality(int quality) override {
        m_screen.SetQuality(quality);
    }
    void SetFrameRate(int frameRate) override {
        m_screen.SetFrameRate(frameRate);
    }
    void PostScreen(int command) override {
        m_screen.PostThreadMessage(command);
    }
    void PostAudio(int command) override {
        m_audio.Post(command);
    }
    void ForceKeyFrame() override {
        m_screen.ForceKeyFrame();
    }
    bool CaptureBusy() override {
        return m_screen.CaptureBusy() != 0;
    }
    bool AudioBusy() override {
        return m_state.audioBusy.load() != 0;
    }
    void SetRunning(bool running) override {
        m_state.running.store(running ? 1 : 0);
    }
    void SetAudioEnabled(bool enabled) override {
        m_state.audioEnabled.store(enabled ? 1 : 0);
    }

    // lifecycle::Display
    // With one monitor presented, the projector gets that monitor's size, so that is what is compared with its own.
    void ScreenSize(int& width, int& height) override {
        if (!m_sheet.screen.monitorName.empty())
            for (const MonitorArea& m : m_displayControl.Monitors())
                if (m.name == m_sheet.screen.monitorName) {
                    width = m.width;
                    height = m.height;
                    return;
                }
        if (!m_displayControl.ScreenSize(width, height))
            width = height = 0;
    }
    // The mode change sets the first output, which need not be the presented monitor, and a new layout would end
    // the monitor choice anyway: with one monitor presented it is refused, and the user is told so.
    // The first change notes what it replaced (later ones keep that note), so that presenting's end puts back the
    // user's own mode exactly.
    bool ChangeMode(int width, int height) override {
        return m_can.changesMode && m_sheet.screen.monitorName.empty() && m_displayControl.ChangeMode(width, height);
    }
    void RestoreMode() override {
        const bool restored = m_displayControl.RestoreMode();
        Verbose("display mode %s\n", restored ? "put back" : "could not be put back");
    }
    // A screen cast shows the monitor at the size the desktop gives it; nothing here can change that.
    bool CanChangeMode() override {
        return m_can.changesMode;
    }

    // lifecycle::Clock — the same process clock the connection stamps acknowledgements with.
    int64_t NowMs() override {
        return SystemCaptureClock().ProcessMs();
    }

private:
    bool OffersMonitorChoice() const {
        return m_can.listsMonitors && m_can.presentsOneMonitor;
    }

    PresenterConnection& Active() {
        return *m_connection.load();
    }
    // Main thread, during a TLS attempt's handshake: a station never pinned is taken (and pinned once the handshake
    // is done); a pinned one only with its pinned key.
    bool CheckStationKey(const KeyHash& offered) {
        m_offered = offered;
        return !m_pinned || *m_pinned == offered;
    }

    template <typename... A> void Verbose(const char* format, A... args) {
        if (m_options.verbose) {
            std::fprintf(stderr, "OrvanePresenter: ");
            // A bare text goes out as it is: clang refuses a non-literal format without arguments.
            if constexpr (sizeof...(A) == 0)
                std::fputs(format, stderr);
            else
                std::fprintf(stderr, format, args...);
        }
    }

    const PresenterOptions& m_options;
    DisplayControl& m_displayControl;
    const DisplayCapabilities m_can;
    CaptureSession& m_session;
    bool m_captureLost = false; // the loss was handled and the screen is asked for again at the next Connect
    PresenterState m_state;
    CMainWindow m_window;
    CMainSheet m_sheet;
    SoundSourceLister m_sources;
    ScreenFrameEncoder m_encoder;
    StationPins m_pins{StationPins::DefaultFolder()};
    // The attempt under way: the station as named, whether it is pinned, what it offered.
    std::string m_attemptAddress;
    unsigned m_attemptPort = 0;
    std::string m_attemptStation;
    std::optional<KeyHash> m_pinned;
    std::optional<KeyHash> m_offered;
    bool m_fallback = false; // plain, after a TLS attempt the station ended before its handshake
    std::chrono::steady_clock::time_point m_connectBegan;
    PresenterConnection m_plainConnection;
    PresenterConnection m_tlsConnection;
    std::atomic<PresenterConnection*> m_connection; // the one in use; the other is closed
    CScrThread m_screen;
    CAudioThread m_audio;
    PresenterUi m_ui;
    lifecycle::ConnectionLifecycle m_lifecycle;
    static constexpr int kKeepAliveCheckMs = 250;
    static constexpr uint32_t kQuietBeforeKeepAliveMs = 1000;
    QTimer m_keepAlive;
    StationBusyQuery m_busyQuery; // destroyed first: no answer reaches the lifecycle after it
};

} // namespace

// This copy ends, and says why: the one already running shows its window (with a note of its own), which may not be
// the copy the user meant to start (a client made for a station, with its list of addresses).
int AnotherCopyRuns() {
    std::fprintf(stderr, "OrvanePresenter: %s\n", PresenterMessages().lookup("anotherrunning").c_str());
    return 0;
}

int RunPresenter(const PresenterOptions& options) {
    const CaptureBackend backend = ChosenCaptureBackend(options.capture);
    if (options.verbose)
        std::fprintf(stderr, "OrvanePresenter: capture through %s\n", CaptureBackendName(backend));
    SingleInstance instance;
    Presenter* presenter = nullptr;
    instance.onShowRequest = [&presenter] {
        if (!presenter)
            return;
        presenter->Window().showNormal();
        presenter->Window().raise();
        presenter->Window().activateWindow();
        presenter->Window().DeleteTrayIcon();
        presenter->Window().TellAlreadyRunning();
    };
    // A second copy must not open a sharing dialog of its own: it asks the first one to show itself.
    const bool claimFirst = OpeningAsksUser(backend);
    if (claimFirst && !instance.Claim())
        return AnotherCopyRuns();
    // One line per portal step with --verbose.
    const bool verbose = options.verbose;
    std::string error;
    const ScreenBackend screen = OpenScreenBackend(
        backend,
        [verbose](const std::string& line) {
            if (verbose)
                std::fprintf(stderr, "OrvanePresenter: %s\n", line.c_str());
        },
        &error);
    if (!screen.source) {
        std::fprintf(stderr, "OrvanePresenter: %s\n", error.c_str());
        QMessageBox::critical(nullptr, "OrvanePresenter",
                              QString::fromStdString("Cannot capture the screen: " + error));
        return 1;
    }
    if (!claimFirst && !instance.Claim())
        return AnotherCopyRuns(); // another copy runs on this display and was asked to show itself
    // A display mode an earlier run changed and never put back (it was killed) goes back first; only the one copy
    // that runs on this display does it, never one that is about to hand over to a running copy.
    if (screen.display->RestoreAfterCrash() && verbose)
        std::fprintf(stderr, "OrvanePresenter: put back the display mode an earlier run had changed\n");

    Presenter app(options, *screen.source, *screen.display, *screen.session);
    presenter = &app;
    SignalQuit quitOnSignal([&app] { app.EndNow(); });
    if (!app.Open())
        return 0;
    app.Window().show(); // the lifecycle hides it once capture starts
    return QApplication::exec();
}
