// The presenter's capture path end to end on loopback: a real X screen (Xvfb), the real encoder, the capture thread
// and PresenterConnection over a real socket, against a scripted station that reads exact messages and
// acknowledges frames when the test says so. Handshake order, pacing by acknowledgements, the key frame after
// frame 100, pause, the dropped connection, password rejected, keep-alive, one monitor of two presented.

#include "common/codec/FrameHeader.h"
#include "common/codec/ScreenDecoder.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "platform/x11/XcbCaptureSource.h"
#include "presenter/CScrThread.h"
#include "presenter/PresenterConnection.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/ScriptedStation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XDrawing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::PumpFor;
using testsupport::PumpUntil;

using testsupport::ScriptedStation;
using testsupport::StationSideMessage;

// The presenter around the two objects: the lifecycle's part of the handshake, the state flags, the status line.
class Presenter final : public PresenterConnectionOwner, public CaptureHost {
public:
    // Members are built in the order of their declaration, so the encoder and the connection exist
    // before the capture thread is given its references.
    Presenter(CaptureSource& source, std::string password = {})
        : m_password(std::move(password)), connection(std::make_unique<PresenterConnection>(*this)),
          thread(source, encoder, *this) {}
    // As the program stops capture: running cleared, then the tick in progress waited for. The thread is
    // destroyed (joined) before the connection it sends on.
    ~Presenter() override {
        running = 0;
        PumpUntil([&] { return thread.CaptureBusy() == 0; });
    }

    // PresenterConnectionOwner
    void OnConnectionResult(int error) override {
        // Failed attempts are recorded too, but take no part in the handshake.
        connectResults.push_back(error);
        if (error != 0)
            return;
        // After a reconnection this runs again for the same CScrThread, while the connection
        // object is a new one.
        thread.StartThread();
        connection->SetKeepAliveOptions();
        connection->MarkConnected();
        // The password goes out before the probe, the order ConnectAndStart checks at the
        // station's end. An empty password sends no message.
        if (!m_password.empty())
            wire::SendPasswordMessage(connection->Connection(), m_password);
        wire::SendBandwidthProbe(connection->Connection());
    }
    void OnStationInformation(const uint8_t* payload, size_t length) override {
        wire::StationInformation info;
        stationInfoReceived += wire::ParseStationInformation(payload, length, info);
        // The flag is set before the start command goes out: an acknowledgement that finds
        // CaptureRunning at 0 posts no tick, and the frames would then stop after the first
        // window.
        running = 1;
        thread.PostThreadMessage(CScrThread::kStartCommand);
    }
    void OnPasswordRejected() override { ++rejections; }
    // Goes from 0 to 1 and stays there, so a test that connects again puts it back to 0 itself to
    // notice another loss.
    void OnConnectionLost() override {
        if (reconnectState == 0)
            reconnectState = 1;
    }
    // Counted apart from a lost connection, so a test can tell a stream of bad bytes from one that
    // just ended, and see that it was reported once.
    void OnConnectionBroken() override { ++broken; }
    int CaptureRunning() override { return running.load(); }
    // Acknowledgements drive the capture through here: each one handled while running puts a tick
    // in the capture thread's queue. The count lets a test see that none was posted.
    void PostCaptureTick() override {
        ++ticksPosted;
        thread.PostThreadMessage(CScrThread::kTickCommand);
    }

    // CaptureHost
    int CapturePaused() override { return paused.load(); }
    // The capture thread gets a plain pointer and the ownership stays here, which is why Reconnect
    // waits for an idle capture before it replaces the object.
    FrameSink* CurrentConnection() override { return connection.get(); }
    void PostStatusText(const std::string&) override {}
    // Runs on the capture thread, while a test reads the names through GivenUp on its own; both
    // take the lock, and GivenUp returns a copy.
    void MonitorGivenUp(const std::string& name) override {
        std::lock_guard<std::mutex> lock(givenUpLock);
        givenUp.push_back(name);
    }
    std::vector<std::string> GivenUp() {
        std::lock_guard<std::mutex> lock(givenUpLock);
        return givenUp;
    }

    // "Connect Now": the capture thread idle, a new connection object.
    void Reconnect(unsigned port) {
        // With the flag cleared, acknowledgements post no further ticks, so the capture comes to
        // rest and the wait below can end.
        running = 0;
        PumpUntil([&] { return thread.CaptureBusy() == 0; });
        // Assigning the new connection destroys the old one. A tick still sending on it would use
        // a freed object, hence the wait just before.
        connection = std::make_unique<PresenterConnection>(*this);
        ASSERT_EQ(connection->CreateAndConnect("127.0.0.1", port), 1);
    }

    std::string m_password;
    std::atomic<int> running{0};
    // Atomic because a test changes it while the capture thread asks for it through CapturePaused.
    std::atomic<int> paused{0};
    int reconnectState = 0;
    int stationInfoReceived = 0;
    int ticksPosted = 0;
    std::vector<int> connectResults;
    int rejections = 0;
    int broken = 0;
    std::mutex givenUpLock;
    std::vector<std::string> givenUp; // written by the capture thread
    ScreenFrameEncoder encoder;
    // Declared before the thread so that it is destroyed after it: the worker may be sending until it is joined.
    std::unique_ptr<PresenterConnection> connection;
    CScrThread thread;
};

class CaptureConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureSocketApp("capture_connection_test");
        ASSERT_TRUE(m_xvfb.ok());
        m_draw = std::make_unique<testsupport::XDrawing>(m_xvfb.display());
        ASSERT_TRUE(m_draw->ok());
        m_draw->Fill(0, 0, 640, 480, 0x336699);
        m_draw->Fill(100, 100, 200, 50, 0xFFFFFF);
        // The pointer goes to the lower right corner, away from every pixel the tests compare, so
        // it cannot cover one of them.
        m_draw->MovePointer(630, 470);
        std::string error;
        m_source = XcbCaptureSource::Open(m_xvfb.display().c_str(), &error);
        ASSERT_TRUE(m_source) << error;
    }

    // Connects, checks the handshake order and answers the probe; the capture then starts.
    void ConnectAndStart(Presenter& p, bool expectPassword = false) {
        // The connection is only begun here; it completes while Accept and Next pump the event
        // loop. The station's answer at the end starts the capture, so send window, frame rate and
        // monitor have to be set before this is called.
        ASSERT_EQ(p.connection->CreateAndConnect("127.0.0.1", m_station.port), 1);
        ASSERT_TRUE(m_station.Accept());
        auto first = m_station.Next();
        ASSERT_TRUE(first);
        if (expectPassword) {
            ASSERT_EQ(first->header.type, wire::kPasswordMessage);
            ASSERT_EQ(first->payload.size(), wire::kPasswordFieldSize);
            first = m_station.Next();
            ASSERT_TRUE(first);
        }
        ASSERT_EQ(first->header.type, wire::kBandwidthProbe);
        EXPECT_EQ(first->payload.size(), wire::kBandwidthProbeSize);
        // The probe is sent from OnConnectionResult, so once it has arrived the result must be
        // there: exactly one, with no error.
        EXPECT_EQ(p.connectResults, std::vector<int>{0});
        m_station.SendStationInformation();
    }

    // Connects with one frame in flight at up to 50 frames a second, so each frame waits for its acknowledgement.
    void ConnectOneFrameAtATime(Presenter& p) {
        p.thread.SetSendWindow(1);
        p.thread.SetFrameRate(50);
        ConnectAndStart(p);
    }

    static bool IsFrame(const StationSideMessage& m) {
        return m.header.type == wire::kKeyFrame || m.header.type == wire::kDeltaFrame;
    }

    // Declared first and so destroyed last: the drawing connection and the capture source close
    // while their X server still runs.
    testsupport::XvfbServer m_xvfb{640, 480};
    std::unique_ptr<testsupport::XDrawing> m_draw;
    std::unique_ptr<XcbCaptureSource> m_source;
    ScriptedStation m_station;
};

TEST_F(CaptureConnectionTest, FramesArePacedByAcknowledgementsWithinTheSendWindow) {
    Presenter p(*m_source);
    p.thread.SetSendWindow(3);
    p.thread.SetFrameRate(25);
    ConnectAndStart(p);
    std::vector<StationSideMessage> frames;
    for (int i = 0; i < 3; ++i) {
        auto m = m_station.Next();
        ASSERT_TRUE(m);
        ASSERT_TRUE(IsFrame(*m));
        frames.push_back(std::move(*m));
    }
    EXPECT_EQ(frames[0].header.type, wire::kKeyFrame);
    EXPECT_EQ(frames[1].header.type, wire::kDeltaFrame);
    ASSERT_GE(frames[0].payload.size(), 36u);
    EXPECT_EQ(std::memcmp(frames[0].payload.data(), "SCV2", 4), 0);
    scv2::FrameHeader header;
    ASSERT_TRUE(scv2::ReadFrameHeader(frames[0].payload.data(), frames[0].payload.size(), header));
    EXPECT_EQ(header.width, 640);
    EXPECT_EQ(header.height, 480);
    EXPECT_TRUE(header.isKeyFrame());
    // Nothing more until the station acknowledges.
    EXPECT_TRUE(m_station.Collect(300).empty());
    m_station.Acknowledge();
    m_station.Acknowledge();
    for (int i = 0; i < 2; ++i) {
        auto m = m_station.Next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.type, wire::kDeltaFrame);
    }
    EXPECT_TRUE(m_station.Collect(300).empty());
    EXPECT_GT(p.connection->LastAcknowledgementTime(), 0u);
}

// A station that acknowledges a few frames and then none, while the presenter's watchdog restarts the capture (a
// start command every 100 ms here, every second in the program): the station never has more than the window
// unacknowledged, late acknowledgements let exactly as many frames through, and a new connection starts with the
// whole window again.
TEST_F(CaptureConnectionTest, RestartsNeverPushFramesPastTheWindowAndANewConnectionStartsWithAllOfIt) {
    constexpr int kWindow = 4, kAcknowledged = 3;
    // Every tick grabs and sends, as on a screen that keeps changing, so the frames count the ticks.
    m_source->DisableChangeNotices();
    Presenter p(*m_source);
    p.thread.SetSendWindow(kWindow);
    p.thread.SetFrameRate(50);
    ConnectAndStart(p);
    int frames = 0, acknowledgements = 0, mostUnacknowledged = 0;
    auto collect = [&](int ms, bool restart) {
        QElapsedTimer timer;
        timer.start();
        qint64 lastRestart = 0;
        while (timer.elapsed() < ms) {
            if (restart && timer.elapsed() - lastRestart >= 100) {
                lastRestart = timer.elapsed();
                p.thread.PostThreadMessage(CScrThread::kStartCommand);
            }
            auto m = m_station.Next(20);
            if (!m || !IsFrame(*m))
                continue;
            ++frames;
            mostUnacknowledged = std::max(mostUnacknowledged, frames - acknowledgements);
            if (frames <= kAcknowledged) {
                m_station.Acknowledge();
                ++acknowledgements;
            }
        }
    };
    collect(1500, true);
    EXPECT_EQ(frames, kAcknowledged + kWindow);
    EXPECT_EQ(mostUnacknowledged, kWindow);
    // Back-pressure: acknowledgements that come late, after restarts, let through one frame each, the first of
    // them the key frame the restarts asked for.
    m_station.Acknowledge();
    m_station.Acknowledge();
    acknowledgements += 2;
    auto m = m_station.Next();
    ASSERT_TRUE(m && IsFrame(*m));
    EXPECT_EQ(m->header.type, wire::kKeyFrame);
    ++frames;
    collect(800, true);
    EXPECT_EQ(frames, kAcknowledged + 2 + kWindow);
    EXPECT_EQ(mostUnacknowledged, kWindow);

    // A new connection while the old window is full: all of the window for it, without an acknowledgement.
    ScriptedStation second;
    p.Reconnect(second.port);
    ASSERT_TRUE(second.Accept());
    ASSERT_TRUE(second.Next()); // the probe
    second.SendStationInformation();
    int fresh = 0;
    for (const StationSideMessage& x : second.Collect(800))
        fresh += IsFrame(x);
    EXPECT_EQ(fresh, kWindow);
}

// Close enough for the RGB 5-6-5 coding of the frames.
bool Near(const CPixel& p, uint32_t rgb) {
    return testsupport::Near(p, rgb, 8);
}

TEST_F(CaptureConnectionTest, TheStationDecodesTheScreenAndFollowsItsChangesInDeltaFrames) {
    Presenter p(*m_source);
    p.thread.SetSendWindow(2);
    p.thread.SetFrameRate(50);
    ConnectAndStart(p);
    scv2::ScreenDecoder decoder;
    CTPImage shown;
    int deltasAfterChange = 0;
    bool changeSeen = false;
    // Each frame goes through the one decoder, since a delta frame holds only changes to the
    // picture before it. The bound of 60 frames ends the test if the change never shows.
    for (int i = 0; i < 60 && !changeSeen; ++i) {
        auto m = m_station.Next();
        ASSERT_TRUE(m && IsFrame(*m));
        ASSERT_EQ(decoder.Decode(m->payload.data(), m->payload.size(), shown), 1) << "frame " << i;
        if (i == 0) {
            EXPECT_TRUE(Near(shown.GetPixel2(10, 10), 0x336699));
            EXPECT_TRUE(Near(shown.GetPixel2(150, 120), 0xFFFFFF));
        }
        // With a window of 2 another frame may already be under way with the old picture, so the
        // change is looked for in the frames that follow and not expected in the very next one.
        if (i == 2)
            m_draw->Fill(400, 300, 50, 40, 0xFF0000);
        if (i > 2) {
            deltasAfterChange += m->header.type == wire::kDeltaFrame;
            changeSeen = Near(shown.GetPixel2(425, 320), 0xFF0000);
        }
        m_station.Acknowledge();
    }
    EXPECT_TRUE(changeSeen);
    EXPECT_GE(deltasAfterChange, 1);
    EXPECT_TRUE(Near(shown.GetPixel2(10, 10), 0x336699));
    EXPECT_TRUE(Near(shown.GetPixel2(150, 120), 0xFFFFFF));
    // The red square begins at x = 400, so this pixel just left of it shows that the change did
    // not spill over its edge.
    EXPECT_TRUE(Near(shown.GetPixel2(399, 320), 0x336699));
}

TEST_F(CaptureConnectionTest, AResolutionChangeWhileCapturingSendsAKeyFrameOfTheNewSize) {
    Presenter p(*m_source);
    ASSERT_NO_FATAL_FAILURE(ConnectOneFrameAtATime(p));
    auto m = m_station.Next();
    ASSERT_TRUE(m && IsFrame(*m));
    const std::string xrandr = "DISPLAY=" + m_xvfb.display() + " xrandr ";
    ASSERT_EQ(testsupport::RunCommand(xrandr + "--newmode 320x240_t 20 320 321 322 323 240 241 242 243 && " + xrandr +
                                      "--addmode screen 320x240_t && " + xrandr +
                                      "--output screen --mode 320x240_t 2>&1"),
              0);
    m_station.Acknowledge();
    scv2::ScreenDecoder decoder;
    CTPImage shown;
    for (int i = 0; i < 20; ++i) {
        m = m_station.Next();
        ASSERT_TRUE(m && IsFrame(*m));
        scv2::FrameHeader header;
        ASSERT_TRUE(scv2::ReadFrameHeader(m->payload.data(), m->payload.size(), header));
        if (header.width == 320) {
            EXPECT_EQ(m->header.type, wire::kKeyFrame);
            EXPECT_EQ(header.height, 240);
            EXPECT_EQ(decoder.Decode(m->payload.data(), m->payload.size(), shown), 1);
            EXPECT_EQ(shown.Width(), 320u);
            // The frame after it is a delta frame of the same size again.
            m_station.Acknowledge();
            m = m_station.Next();
            ASSERT_TRUE(m);
            EXPECT_EQ(m->header.type, wire::kDeltaFrame);
            EXPECT_EQ(decoder.Decode(m->payload.data(), m->payload.size(), shown), 1);
            return;
        }
        EXPECT_EQ(header.width, 640);
        m_station.Acknowledge();
    }
    FAIL() << "no frame of the new size";
}

TEST_F(CaptureConnectionTest, TheFrameAfterTheHundredthIsAKeyFrame) {
    Presenter p(*m_source);
    p.thread.SetSendWindow(1);
    // The high rate and the full CPU allowance keep the capture's own pacing from stretching the
    // 102 frames; the acknowledgements set the pace.
    p.thread.SetFrameRate(1000);
    p.thread.SetMaxCpuLoad(100);
    ConnectAndStart(p);
    std::vector<int> types;
    // 102 frames reach one past the second key frame, which shows that the stream returns to delta
    // frames after it.
    while (types.size() < 102) {
        auto m = m_station.Next();
        ASSERT_TRUE(m) << "after " << types.size() << " frames";
        ASSERT_TRUE(IsFrame(*m));
        types.push_back(m->header.type);
        m_station.Acknowledge();
    }
    // Index 100 is the 101st frame: one key frame at the start, then 99 delta frames make the
    // first hundred, and the next frame is a key frame again.
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i], i == 0 || i == 100 ? wire::kKeyFrame : wire::kDeltaFrame) << "frame " << i + 1;
}

TEST_F(CaptureConnectionTest, PausedTicksSendNothingAndResumeWithAKeyFrame) {
    Presenter p(*m_source);
    ASSERT_NO_FATAL_FAILURE(ConnectOneFrameAtATime(p));
    auto first = m_station.Next();
    ASSERT_TRUE(first && IsFrame(*first));
    p.paused = 1;
    m_station.Acknowledge(); // the tick it gives finds the pause and keeps itself going
    EXPECT_TRUE(m_station.Collect(300).empty());
    EXPECT_EQ(p.thread.FramesEncoded(), 1);
    // Paused with every frame acknowledged: nothing waits, so a long pause is no silence of the station.
    EXPECT_EQ(p.connection->WaitingForAcknowledgementSince(), 0u);
    p.paused = 0;
    auto resumed = m_station.Next();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->header.type, wire::kKeyFrame);
}

TEST_F(CaptureConnectionTest, ADroppedConnectionStopsTheTicksAndMarksTheConnectionLost) {
    Presenter p(*m_source);
    p.thread.SetSendWindow(2);
    p.thread.SetFrameRate(50);
    ConnectAndStart(p);
    ASSERT_TRUE(m_station.Next());
    m_station.Drop();
    ASSERT_TRUE(PumpUntil([&] { return p.reconnectState == 1; }));
    EXPECT_EQ(p.connection->Connected(), 0);
    // The time of the last acknowledgement goes back to 0 with the connection, so it cannot be
    // taken for a sign of life from the next one.
    EXPECT_EQ(p.connection->LastAcknowledgementTime(), 0u);
    // The first wait lets a tick already begun come to its end; only then is the count taken that
    // must not grow during the second.
    PumpFor(300);
    const int encoded = p.thread.FramesEncoded();
    PumpFor(300);
    EXPECT_EQ(p.thread.FramesEncoded(), encoded);
    EXPECT_EQ(p.thread.CaptureBusy(), 0);
}

TEST_F(CaptureConnectionTest, PasswordRejectedShowsTheBoxOnceAndEndsTheConnection) {
    // The handshake is done by hand because ConnectAndStart would send the station information,
    // and a station that rejects the password gives none.
    Presenter p(*m_source, "secret");
    ASSERT_EQ(p.connection->CreateAndConnect("127.0.0.1", m_station.port), 1);
    ASSERT_TRUE(m_station.Accept());
    auto password = m_station.Next();
    ASSERT_TRUE(password);
    ASSERT_EQ(password->header.type, wire::kPasswordMessage);
    EXPECT_EQ(wire::ParsePasswordMessage(password->payload.data(), password->payload.size()), "secret");
    ASSERT_TRUE(m_station.Next()); // the probe
    // A keep-alive ahead of the rejection must pass without effect.
    m_station.Send(wire::kKeepAlive, {});
    // Sent twice, so the second may already lie in the presenter's buffer while the first is
    // handled; it must not be reported again.
    m_station.Send(wire::kPasswordRejected, {'A', 'D'});
    m_station.Send(wire::kPasswordRejected, {'A', 'D'});
    ASSERT_TRUE(PumpUntil([&] { return m_station.Ended(); }));
    PumpFor(100);
    // Told once; the connection is closed at once, and that close is the rejection's, not a loss.
    EXPECT_EQ(p.rejections, 1);
    EXPECT_EQ(p.reconnectState, 0);
    EXPECT_EQ(p.broken, 0);
    EXPECT_EQ(p.connection->Connected(), 0);
    EXPECT_EQ(p.stationInfoReceived, 0);
}

TEST_F(CaptureConnectionTest, BytesThatAreNotMessagesEndTheConnectionAsBroken) {
    // The second case announces 0x00FFFFFF = 16777215 bytes and sends none of them, so the header
    // alone has to end the connection instead of starting a wait for the payload. The third is a
    // complete message without payload followed by one byte that cannot begin another header; it
    // must be refused before a full header has come in.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"wrong magic", Bytes{'S', 'E', 'N', 'X', 10, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 'O', 'L'}},
        {"length above the limit", Bytes{'S', 'E', 'N', 'T', 10, 0, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0}},
        {"stray bytes after a message", Bytes{'S', 'E', 'N', 'T', 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}},
    };
    // Each case ends its connection, so each gets a presenter and a station of its own.
    for (const auto& c : cases) {
        Presenter p(*m_source);
        ScriptedStation station;
        ASSERT_EQ(p.connection->CreateAndConnect("127.0.0.1", station.port), 1);
        ASSERT_TRUE(station.Accept());
        ASSERT_TRUE(station.Next()); // the probe
        station.SendRaw(c.bytes);
        ASSERT_TRUE(PumpUntil([&] { return p.broken > 0; }, 3000)) << c.what;
        EXPECT_EQ(p.connection->Connected(), 0) << c.what;
        EXPECT_TRUE(PumpUntil([&] { return station.Ended(); }, 3000)) << c.what;
        // The extra time would bring out a second report, for example one caused by the close
        // itself.
        PumpFor(50);
        EXPECT_EQ(p.broken, 1) << c.what;
    }
}

TEST_F(CaptureConnectionTest, SentFramesWaitForAnAcknowledgementUntilOneComes) {
    Presenter p(*m_source);
    p.thread.SetSendWindow(2);
    ConnectAndStart(p);
    // The event loop has not run since the station's answer was sent, so the capture has not
    // started and no frame is out.
    EXPECT_EQ(p.connection->WaitingForAcknowledgementSince(), 0u);
    // The window fills and nothing is acknowledged: the wait runs from the first frame on.
    const auto frames = m_station.Collect(500);
    ASSERT_FALSE(frames.empty());
    // The time belongs to the oldest unacknowledged frame. It must stay the same as time passes
    // and as the second frame of the window goes out, or a silent station would never seem silent
    // for long.
    const uint32_t since = p.connection->WaitingForAcknowledgementSince();
    EXPECT_GT(since, 0u);
    PumpFor(200);
    EXPECT_EQ(p.connection->WaitingForAcknowledgementSince(), since);
    // Every frame acknowledged (and one acknowledgement more, for nothing): no frame waits.
    p.running = 0;
    // The loop runs to frames.size() inclusive: for 2 frames it sends 3 acknowledgements. As
    // running is 0 they post no ticks, so no new frame starts another wait, and the surplus one
    // must not upset the count.
    for (size_t i = 0; i <= frames.size(); ++i)
        m_station.Acknowledge();
    EXPECT_TRUE(PumpUntil([&] { return p.connection->WaitingForAcknowledgementSince() == 0; }, 3000));
}

TEST_F(CaptureConnectionTest, AnAcknowledgementWhileNotRunningPostsNoTickAndAReconnectionRepeatsTheHandshake) {
    Presenter p(*m_source, "pw");
    p.thread.SetSendWindow(1);
    ConnectAndStart(p, true);
    ASSERT_TRUE(m_station.Next());
    p.running = 0;
    m_station.Acknowledge();
    m_station.Send(wire::kKeepAlive, {});
    // Waiting for the time to be set proves that the acknowledgement was handled; only then does a
    // count of 0 ticks mean anything. The start command is not counted, as it does not go through
    // PostCaptureTick.
    ASSERT_TRUE(PumpUntil([&] { return p.connection->LastAcknowledgementTime() > 0; }));
    EXPECT_EQ(p.ticksPosted, 0);

    // The station goes away; "Connect Now" with a fresh connection object.
    m_station.Drop();
    ASSERT_TRUE(PumpUntil([&] { return p.reconnectState == 1; }));
    p.reconnectState = 0;
    p.connectResults.clear();
    // The second station holds no earlier picture, so its first frame must be a key frame. Without
    // this the capture could go on with a delta frame.
    p.thread.ForceKeyFrame();
    ScriptedStation second;
    p.Reconnect(second.port);
    ASSERT_TRUE(second.Accept());
    auto m = second.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, wire::kPasswordMessage);
    m = second.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, wire::kBandwidthProbe);
    // The answer sets the running flag that Reconnect cleared, and the capture starts again on the
    // new connection.
    second.SendStationInformation();
    m = second.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, wire::kKeyFrame);
}

TEST_F(CaptureConnectionTest, ReadyToSendIsClearWhileBytesWaitAndSetOnceTheyAreOut) {
    Presenter p(*m_source);
    ASSERT_EQ(p.connection->CreateAndConnect("127.0.0.1", m_station.port), 1);
    ASSERT_TRUE(m_station.Accept());
    ASSERT_TRUE(PumpUntil([&] { return p.connection->Connected() == 1; }));
    EXPECT_EQ(p.connection->ReadyToSend(), 1);
    // The station stops reading; big messages fill the socket and then the pending send buffer.
    const Bytes big(700000, 0x5A);
    // The loop stops as soon as bytes are left waiting; 64 messages, about 45 MB, are only its
    // upper bound. SendMessage still returns 1 for the message that no longer fits into the
    // socket, as the rest of it is kept for later.
    for (int i = 0; i < 64 && p.connection->ReadyToSend(); ++i)
        ASSERT_EQ(p.connection->SendMessage(wire::kBandwidthProbe, big.data(), uint32_t(big.size())), 1);
    EXPECT_EQ(p.connection->ReadyToSend(), 0);
    // A full buffer is a slow station, not a lost one, so the connection stays.
    EXPECT_EQ(p.connection->Connected(), 1);
    // Once the station reads again, the writability notifications empty the buffer.
    ASSERT_TRUE(PumpUntil([&] {
        // Reading at the station's end makes room in the socket, and the pumping inside Collect
        // lets the presenter's notifications use it.
        m_station.Collect(10);
        return p.connection->ReadyToSend() == 1;
    }));
}

TEST_F(CaptureConnectionTest, ConnectingAgainAfterCloseStartsWithCleanBuffers) {
    Presenter p(*m_source);
    ASSERT_EQ(p.connection->CreateAndConnect("127.0.0.1", m_station.port), 1);
    ASSERT_TRUE(m_station.Accept());
    ASSERT_TRUE(m_station.Next()); // the probe
    // The old stream leaves a message half received and bytes unsent behind.
    m_station.SendRaw({'S', 'E', 'N', 'T', 6});
    const Bytes big(700000, 0x5A);
    for (int i = 0; i < 64 && p.connection->ReadyToSend(); ++i)
        p.connection->SendMessage(wire::kBandwidthProbe, big.data(), uint32_t(big.size()));
    ASSERT_EQ(p.connection->ReadyToSend(), 0);
    // Gives the presenter time to take in the five bytes, the magic and the first byte of a type,
    // so that its receive buffer really holds half a message.
    PumpFor(100);
    p.connection->Close(); // as the acknowledgement watchdog does: no close handling
    EXPECT_EQ(p.reconnectState, 0);

    ScriptedStation second;
    // The same connection object connects again here, unlike in Reconnect, which makes a new one;
    // its buffers therefore have to be emptied by the object itself.
    ASSERT_EQ(p.connection->CreateAndConnect("127.0.0.1", second.port), 1);
    ASSERT_TRUE(second.Accept());
    auto m = second.Next();
    ASSERT_TRUE(m);
    // Unsent bytes left from the old stream would arrive first and stand where this header is
    // expected.
    EXPECT_EQ(std::memcmp(m->header.magic, "SENT", 4), 0);
    EXPECT_EQ(m->header.type, wire::kBandwidthProbe);
    EXPECT_EQ(m->payload.size(), wire::kBandwidthProbeSize);
    // This tests the other direction: with the five old bytes still in front of it, the answer
    // could not be read as a message.
    second.SendStationInformation();
    ASSERT_TRUE(PumpUntil([&] { return p.stationInfoReceived == 1; }));
    EXPECT_EQ(p.connection->Connected(), 1);
    p.running = 0;
}

// A desk of two monitors defined through RandR on a 1280 x 720 screen: LEFT 640 x 720 at 0,0 in blue and RIGHT
// 640 x 360 at 640,200 in green with a white block; the desktop around them is grey.
class MonitorCaptureConnectionTest : public CaptureConnectionTest {
protected:
    // Takes the place of the base class's SetUp, which is not called: drawing and capture both
    // work on the wide screen, and the base's 640 x 480 server stays unused.
    void SetUp() override {
        testsupport::EnsureSocketApp("capture_connection_test");
        ASSERT_TRUE(m_wide.ok());
        // The geometry gives width/millimetres x height/millimetres + x + y, and "none" ties the
        // monitor to no output, so one virtual screen can carry two.
        ASSERT_EQ(Xrandr("--setmonitor LEFT 640/170x720/190+0+0 none"), 0);
        ASSERT_EQ(Xrandr("--setmonitor RIGHT 640/170x360/95+640+200 none"), 0);
        m_draw = std::make_unique<testsupport::XDrawing>(m_wide.display());
        ASSERT_TRUE(m_draw->ok());
        // The grey covers the whole screen and is drawn first; the monitors' areas are painted
        // over it.
        m_draw->Fill(0, 0, 1280, 720, 0x808080);
        m_draw->Fill(0, 0, 640, 720, 0x0000FF);
        m_draw->Fill(640, 200, 640, 360, 0x00FF00);
        // The sums are the monitor's origin plus a place within it: in RIGHT's own coordinates the
        // block begins at 100,50.
        m_draw->Fill(640 + 100, 200 + 50, 64, 32, 0xFFFFFF);
        m_draw->MovePointer(5, 715);
        std::string error;
        m_source = XcbCaptureSource::Open(m_wide.display().c_str(), &error);
        ASSERT_TRUE(m_source) << error;
    }

    int Xrandr(const std::string& arguments) {
        return testsupport::RunCommand("DISPLAY=" + m_wide.display() + " xrandr " + arguments + " 2>&1");
    }

    // What the station makes of the frames so far: the picture shown, the last frame's header and message type.
    struct Shown {
        scv2::ScreenDecoder decoder;
        CTPImage picture;
        scv2::FrameHeader header;
        uint16_t type = 0;
    };

    // The next frame, decoded into `shown`.
    ::testing::AssertionResult NextFrame(Shown& shown) {
        auto m = m_station.Next();
        if (!m || !IsFrame(*m))
            return ::testing::AssertionFailure() << "no frame";
        if (!scv2::ReadFrameHeader(m->payload.data(), m->payload.size(), shown.header))
            return ::testing::AssertionFailure() << "bad frame header";
        if (shown.decoder.Decode(m->payload.data(), m->payload.size(), shown.picture) != 1)
            return ::testing::AssertionFailure() << "frame does not decode";
        shown.type = m->header.type;
        return ::testing::AssertionSuccess();
    }

    // Presents the right monitor alone, one frame in flight at up to 50 a second.
    void PresentRightMonitor(Presenter& p) {
        p.thread.SetMonitor("RIGHT");
        ConnectOneFrameAtATime(p);
    }

    testsupport::XvfbServer m_wide{1280, 720};
};

TEST_F(MonitorCaptureConnectionTest, PresentingTheSecondMonitorSendsFramesOfItsSizeWithItsContentOnly) {
    Presenter p(*m_source);
    ASSERT_NO_FATAL_FAILURE(PresentRightMonitor(p));
    Shown shown;
    ASSERT_TRUE(NextFrame(shown));
    EXPECT_EQ(shown.type, wire::kKeyFrame);
    EXPECT_EQ(shown.header.width, 640);
    EXPECT_EQ(shown.header.height, 368); // 360 rows raised to a multiple of 16
    int other = 0;
    for (uint32_t y = 0; y < 360; y += 3)
        for (uint32_t x = 0; x < 640; x += 3) {
            const CPixel& px = shown.picture.GetPixel2(x, y);
            const bool block = x >= 100 && x < 164 && y >= 50 && y < 82;
            other += !Near(px, block ? 0xFFFFFF : 0x00FF00);
        }
    EXPECT_EQ(other, 0) << "pixels that are not the right monitor's";

    // Its changes follow in delta frames of the same size; the other monitor's do not show.
    m_draw->Fill(100, 100, 50, 50, 0xFF0000);
    m_draw->Fill(640 + 400, 200 + 300, 40, 40, 0xFF0000);
    bool changeSeen = false;
    for (int i = 0; i < 30 && !changeSeen; ++i) {
        m_station.Acknowledge();
        ASSERT_TRUE(NextFrame(shown));
        EXPECT_EQ(shown.type, wire::kDeltaFrame);
        EXPECT_EQ(shown.header.width, 640);
        changeSeen = Near(shown.picture.GetPixel2(420, 320), 0xFF0000);
    }
    EXPECT_TRUE(changeSeen);
    EXPECT_TRUE(Near(shown.picture.GetPixel2(120, 120), 0x00FF00));
    EXPECT_TRUE(p.GivenUp().empty());
}

TEST_F(MonitorCaptureConnectionTest, ALayoutChangeFallsBackToAllMonitorsWithAKeyFrame) {
    Presenter p(*m_source);
    ASSERT_NO_FATAL_FAILURE(PresentRightMonitor(p));
    Shown shown;
    ASSERT_TRUE(NextFrame(shown));
    ASSERT_EQ(shown.header.width, 640);
    ASSERT_EQ(Xrandr("--delmonitor LEFT"), 0);
    for (int i = 0; i < 20 && shown.header.width == 640; ++i) {
        m_station.Acknowledge();
        ASSERT_TRUE(NextFrame(shown));
    }
    ASSERT_EQ(shown.header.width, 1280);
    EXPECT_EQ(shown.header.height, 720);
    EXPECT_EQ(shown.type, wire::kKeyFrame);
    EXPECT_TRUE(Near(shown.picture.GetPixel2(10, 10), 0x0000FF));
    EXPECT_TRUE(Near(shown.picture.GetPixel2(1270, 10), 0x808080));
    EXPECT_EQ(p.GivenUp(), std::vector<std::string>{"RIGHT"});
    m_station.Acknowledge();
    ASSERT_TRUE(NextFrame(shown));
    EXPECT_EQ(shown.type, wire::kDeltaFrame);
    EXPECT_EQ(shown.header.width, 1280);
}

TEST_F(MonitorCaptureConnectionTest, AMonitorTheDisplayDoesNotHaveGivesAllMonitors) {
    Presenter p(*m_source);
    p.thread.SetSendWindow(1);
    p.thread.SetMonitor("HDMI-9");
    ConnectAndStart(p);
    Shown shown;
    ASSERT_TRUE(NextFrame(shown));
    EXPECT_EQ(shown.header.width, 1280);
    EXPECT_EQ(p.GivenUp(), std::vector<std::string>{"HDMI-9"});
}

} // namespace

// A smooth full-screen photo (ImageMagick's plasma, blurred) has few colour-code edges per block, so at the normal
// edge threshold its blocks are sent pixel by pixel and a 1920 x 1080 frame comes out well over the 700000-byte
// limit. The presenter must still get it to the station: frames that fit, showing the photo.
class SmoothPhotoCaptureTest : public CaptureConnectionTest {
protected:
    void SetUp() override {
        testsupport::EnsureSocketApp("capture_connection_test");
        ASSERT_TRUE(m_full.ok());
        const std::string png = m_dir.path() + "/photo.png";
        m_bitmap = m_dir.path() + "/photo.bmp";
        // The bitmap is converted from the PNG instead of being generated again, so the picture on
        // the screen and the one compared with it have the same pixels.
        ASSERT_EQ(testsupport::RunCommand("convert -size 1920x1080 plasma:fractal -seed 3 -blur 0x1.5 " + png +
                                          " && convert " + png + " -type truecolor BMP3:" + m_bitmap + " 2>&1"),
                  0);
        // display exits with 1 even after it has put the picture on the root window; the squares compared in the
        // test show whether it did.
        testsupport::RunCommand("DISPLAY=" + m_full.display() + " display -window root " + png + " 2>&1");
        m_draw = std::make_unique<testsupport::XDrawing>(m_full.display());
        ASSERT_TRUE(m_draw->ok());
        m_draw->MovePointer(1919, 1079);
        m_draw->Sync();
        std::string error;
        m_source = XcbCaptureSource::Open(m_full.display().c_str(), &error);
        ASSERT_TRUE(m_source) << error;
    }

    // The mean of a square of the picture, channel by channel.
    static std::array<int, 3> Mean(const CTPImage& picture, int x0, int y0, int size) {
        // Adds up each channel and divides by the pixel count: a 64 x 64 square has 4096 pixels,
        // so a sum reaches at most 255 * 4096 = 1044480. The square must lie within the picture.
        long sum[3] = {};
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x) {
                const CPixel p = picture.GetPixel2(x, y);
                sum[0] += p.red;
                sum[1] += p.green;
                sum[2] += p.blue;
            }
        const long n = long(size) * size;
        return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
    }

    testsupport::XvfbServer m_full{1920, 1080};
    testsupport::TempDir m_dir;
    std::string m_bitmap;
};

TEST_F(SmoothPhotoCaptureTest, ALargeSmoothPhotoReachesTheStationInFramesThatFit) {
    CTPImage photo;
    ASSERT_EQ(photo.LoadFromFile(m_bitmap.c_str()), CTPImage::kFileOk);
    Presenter p(*m_source);
    ASSERT_NO_FATAL_FAILURE(ConnectOneFrameAtATime(p));
    scv2::ScreenDecoder decoder;
    CTPImage shown;
    for (int i = 0; i < 4; ++i) {
        auto m = m_station.Next();
        ASSERT_TRUE(m && IsFrame(*m)) << "frame " << i;
        EXPECT_LT(m->payload.size(), size_t(CScrThread::kMaxFrameBytes));
        if (i == 0) {
            EXPECT_EQ(m->header.type, wire::kKeyFrame);
        }
        ASSERT_EQ(decoder.Decode(m->payload.data(), m->payload.size(), shown), 1) << "frame " << i;
        m_station.Acknowledge();
    }
    // Whatever size the frames came at, the station shows the photo: squares of it keep their colours.
    ASSERT_GT(shown.Width(), 0u);
    const int scale = int(1920 / shown.Width());
    for (int gy = 1; gy < 4; ++gy)
        for (int gx = 1; gx < 6; ++gx) {
            const int x = gx * 320 - 32, y = gy * 270 - 32;
            const auto expected = Mean(photo, x, y, 64);
            const auto seen = Mean(shown, x / scale, y / scale, 64 / scale);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(seen[size_t(c)], expected[size_t(c)], 12) << "square at " << x << "," << y;
        }
}
