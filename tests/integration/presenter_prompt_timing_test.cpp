// The presenter's lifecycle with its real window side (PresenterUi, message boxes, the settings sheet) and its real
// connection, against a station on a thread of this test: every box a connection event leads to opens only after
// the connection's handler returned, and the main thread's timers keep running while a capture stop waits for a
// busy worker. A watcher on the main thread answers the boxes (noting whether a handler was running when each
// showed) and cancels the sheet.
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "presenter/CMainSheet.h"
#include "presenter/CMainWindow.h"
#include "presenter/ConnectionLifecycle.h"
#include "presenter/PresenterConnection.h"
#include "presenter/PresenterUi.h"
#include "presenter/StationBusyQuery.h"
#include "tests/support/MessageStream.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Accepts one presenter, reads its messages, and once the probe came sends `reply` (a whole message); then reads on
// until the presenter closes or the station is destroyed.
class OneReplyStation {
public:
    explicit OneReplyStation(Bytes reply) : m_reply(std::move(reply)) {
        m_listen = testsupport::ListenOnLoopback(&port);
        m_thread = std::thread([this] { Run(); });
    }
    ~OneReplyStation() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    int port = 0;

private:
    void Run() {
        int peer = -1;
        Bytes in;
        while (!m_stop) {
            pollfd p{peer < 0 ? m_listen : peer, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            if (peer < 0) {
                peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            if (testsupport::ReadInto(peer, in, 0) < 0)
                break;
            testsupport::TakeWholeMessages(in, [&](const MessageHeader& h, const uint8_t*) {
                if (h.type == wire::kBandwidthProbe)
                    ::send(peer, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            });
        }
        if (peer >= 0)
            ::close(peer);
    }
    Bytes m_reply;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The presenter around the lifecycle: the real window side and connection, workers and display that only record.
class Presenter final : public PresenterConnectionOwner,
                        public lifecycle::Connection,
                        public lifecycle::Workers,
                        public lifecycle::Display,
                        public lifecycle::Clock {
public:
    explicit Presenter(int port) : ui(window, sheet), lc(ui, *this, *this, *this, *this, port) {
        sheet.general.serverAddress = "127.0.0.1";
        sheet.general.discoveryPort = testsupport::FreeUdpPort();
        ui.ConfirmNextSheet();
    }

    // Set while one of the connection's notifications is being handled.
    bool inHandler = false;
    bool captureBusy = false;
    bool running = false;

    // PresenterConnectionOwner: each notification runs the lifecycle's handler inside it.
    void OnConnectionResult(int error) override {
        Handle([&] { lc.OnConnectionResult(error); });
    }
    void OnStationInformation(const uint8_t* payload, size_t length) override {
        Handle([&] { lc.OnStationInformation(Bytes(payload, payload + length)); });
    }
    void OnPasswordRejected() override {
        Handle([&] { lc.OnPasswordRejected(); });
    }
    void OnConnectionLost() override {
        Handle([&] { lc.OnConnectionLost(); });
    }
    void OnConnectionBroken() override {
        Handle([&] { lc.OnConnectionBroken(); });
    }
    int CaptureRunning() override { return running; }
    void PostCaptureTick() override {}

    // lifecycle::Connection
    int Connect(const std::string& address, int port) override {
        errno = 0;
        if (connection.CreateAndConnect(address, unsigned(port)) != 0)
            return 0;
        return errno ? errno : EINVAL;
    }
    void Close() override { connection.Close(); }
    void Renew() override { connection.Close(); }
    bool IsConnected() override { return connection.Connected() != 0; }
    void MarkConnected() override { connection.MarkConnected(); }
    void SetKeepAliveOptions() override { connection.SetKeepAliveOptions(); }
    void Send(uint16_t type, const std::vector<uint8_t>& payload) override {
        connection.SendMessage(type, payload.data(), uint32_t(payload.size()), false, 0);
    }
    int64_t LastAcknowledgementTime() override { return connection.LastAcknowledgementTime(); }
    int64_t WaitingForAcknowledgementSince() override { return connection.WaitingForAcknowledgementSince(); }
    bool Encrypted() override { return connection.Encrypted(); }
    void AskStationBusy(const std::string& address, std::function<void(int)> answered) override {
        busyQuery.Ask(address, sheet.general.discoveryPort, std::move(answered));
    }

    // lifecycle::Workers
    void StartThreads(bool) override {}
    void SelectAudioSource(int) override {}
    void SetScreenBudget(int, int) override {}
    void SetSendWindow(int) override {}
    void SetQuality(int) override {}
    void SetFrameRate(int) override {}
    void PostScreen(int command) override { screenCommands.push_back(command); }
    void PostAudio(int) override {}
    void ForceKeyFrame() override {}
    bool CaptureBusy() override { return captureBusy; }
    bool AudioBusy() override { return false; }
    void SetRunning(bool on) override { running = on; }
    void SetAudioEnabled(bool) override {}

    // lifecycle::Display: a screen larger than the projectors here, whose mode stays as it is.
    void ScreenSize(int& width, int& height) override {
        width = 1920;
        height = 1080;
    }
    bool ChangeMode(int, int) override { return false; }
    void RestoreMode() override {}

    // lifecycle::Clock
    int64_t NowMs() override { return SystemCaptureClock().ProcessMs(); }

    std::vector<int> screenCommands;
    CMainWindow window;
    CMainSheet sheet;
    PresenterUi ui;
    StationBusyQuery busyQuery;
    PresenterConnection connection{*this};
    lifecycle::ConnectionLifecycle lc;

private:
    template <class F> void Handle(F f) {
        inHandler = true;
        f();
        inHandler = false;
    }
};

// Answers every box (Yes to the close question, No or OK to the others) and cancels every other dialog, noting for
// each box its text and whether a connection handler was running when it showed.
class Watcher {
public:
    explicit Watcher(const Presenter& p) : m_presenter(p) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start(5);
    }
    struct Box {
        std::string text;
        bool inHandler;
    };
    std::vector<Box> boxes;
    int dialogsCancelled = 0;

private:
    void Look() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxes.push_back({box->text().toStdString(), m_presenter.inHandler});
                const bool close = box->text().contains("close the client");
                box->done(close                                      ? QMessageBox::Yes
                          : box->standardButtons() & QMessageBox::No ? QMessageBox::No
                                                                     : QMessageBox::Ok);
            } else if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isModal()) {
                ++dialogsCancelled;
                dialog->reject();
            }
        }
    }
    const Presenter& m_presenter;
    QTimer m_timer;
};

class PresenterPromptTimingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::EnsureApp<QApplication>("presenter_prompt_timing_test");
        QtSocketEventLoop::Install();
    }
};

Bytes StationInformation(int width, int height) {
    const auto info = wire::BuildStationInformation({uint16_t(width), uint16_t(height), 0});
    return testsupport::WirePeer::Message(wire::kStationInformation, Bytes(info.begin(), info.end()));
}

TEST_F(PresenterPromptTimingTest, EachBoxAConnectionEventLeadsToOpensAfterItsHandlerReturned) {
    struct Case {
        const char* what;
        Bytes reply; // empty: no station at the port
        bool password;
        const char* box;
        bool sheetAfter;
    } cases[] = {
        {"a refused connection", {}, false, "Could not connect to the server.", true},
        {"a projector smaller than the screen", StationInformation(800, 600), false, "Your screen resolution", false},
        {"a refused password", testsupport::WirePeer::Message(wire::kPasswordRejected, {'A', 'D'}), true,
         "Wrong password", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<OneReplyStation> station;
        if (!c.reply.empty())
            station = std::make_unique<OneReplyStation>(c.reply);
        Presenter p(station ? station->port : testsupport::FreeTcpPort());
        if (c.password) {
            p.sheet.general.needPassword = 1;
            p.sheet.general.password = "wrong";
        }
        Watcher watcher(p);
        ASSERT_TRUE(p.lc.Open());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !watcher.boxes.empty(); }, 10000));
        EXPECT_EQ(0u, watcher.boxes[0].text.rfind(c.box, 0)) << watcher.boxes[0].text;
        EXPECT_FALSE(watcher.boxes[0].inHandler) << "the box opened inside the connection's handler";
        if (c.sheetAfter) {
            EXPECT_TRUE(testsupport::PumpUntil([&] { return watcher.dialogsCancelled > 0; }, 5000));
        } else {
            // No to the resolution: capture starts at the screen's own size.
            EXPECT_TRUE(testsupport::PumpUntil([&] { return p.lc.Running(); }, 5000));
        }
        testsupport::PumpFor(50);
        EXPECT_EQ(1u, watcher.boxes.size());
        p.connection.Close();
    }
}

// A loss while the worker is busy stops capture: the stop waits for the worker on timers, and a timer of the main
// thread keeps ticking all the while. (The loss, not the close question, so the program does not end and leave Qt
// unwilling to run the next test's boxes.)
TEST_F(PresenterPromptTimingTest, TheMainThreadRunsOnWhileACaptureStopWaitsForTheWorker) {
    OneReplyStation station(StationInformation(1920, 1080));
    Presenter p(station.port);
    Watcher watcher(p);
    ASSERT_TRUE(p.lc.Open());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return p.lc.Running(); }, 10000));
    p.captureBusy = true;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    // Lost while the connection still says it is connected: no prompt, only the stop.
    p.lc.OnConnectionLost();
    p.lc.TimerStep();
    EXPECT_TRUE(p.lc.Stopping());
    EXPECT_FALSE(p.running);
    // The worker stays busy past the stop's first second, then ends its tick.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return p.screenCommands.size() == 2; }, 5000));
    testsupport::PumpFor(300);
    EXPECT_TRUE(p.lc.Stopping());
    p.captureBusy = false;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !p.lc.Stopping(); }, 5000));
    EXPECT_EQ((std::vector<int>{1, 2}), p.screenCommands);
    EXPECT_GE(ticks, 50) << "the main thread's timer stood still while the stop waited";
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_FALSE(p.lc.Ended());
}

} // namespace
