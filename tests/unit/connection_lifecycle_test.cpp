// The presenter's connection lifecycle with scripted stand-ins for the window, the connection, the worker threads,
// the display and the clock. Each stand-in writes what it was asked to do into one event log.
#include "common/net/WireProtocol.h"
#include "presenter/ConnectionLifecycle.h"

#include <cstdlib>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace lifecycle;

namespace {

struct Log {
    std::vector<std::string> events;
    void Add(const std::string& e) { events.push_back(e); }
    bool Has(const std::string& e) const {
        for (const auto& x : events)
            if (x == e)
                return true;
        return false;
    }
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& x : events)
            n += x.rfind(prefix, 0) == 0;
        return n;
    }
};

struct FakeUi : Ui {
    Log& log;
    std::deque<SheetResult> sheets;
    std::deque<Answer> answers;   // for prompts, in order
    std::deque<Answer> reconnect; // for the reconnect dialog
    std::vector<std::string> prompts;
    bool hidden = false;
    explicit FakeUi(Log& l) : log(l) {}
    SheetResult ShowSettingsSheet() override {
        log.Add("sheet");
        if (sheets.empty())
            return {};
        auto r = sheets.front();
        sheets.pop_front();
        return r;
    }
    Answer Prompt(const std::string& key, const std::string& text) override {
        log.Add("prompt " + key);
        prompts.push_back(text);
        if (answers.empty())
            return Answer::Ok;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    Answer ShowReconnectDialog() override {
        log.Add("reconnect dialog");
        if (reconnect.empty())
            return Answer::Cancel;
        auto a = reconnect.front();
        reconnect.pop_front();
        return a;
    }
    void AddTrayIcon() override { log.Add("add tray"); }
    void DeleteTrayIcon() override { log.Add("delete tray"); }
    void HideWindow() override {
        hidden = true;
        log.Add("hide");
    }
    bool WindowHidden() override { return hidden; }
    void AdvanceTrayAnimation() override { log.Add("animate"); }
    void EndWindow() override { log.Add("end"); }
};

struct FakeConnection : Connection {
    Log& log;
    bool connectStarts = true;
    bool connected = false;
    int64_t lastAck = 0;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
    explicit FakeConnection(Log& l) : log(l) {}
    bool Connect(const std::string& a, int port) override {
        log.Add("connect " + a + ":" + std::to_string(port));
        return connectStarts;
    }
    void Close() override {
        connected = false;
        log.Add("close");
    }
    void Renew() override { log.Add("renew"); }
    bool IsConnected() override { return connected; }
    void MarkConnected() override { connected = true; }
    void SetKeepAliveOptions() override { log.Add("keepalive"); }
    void Send(uint16_t type, const std::vector<uint8_t>& payload) override {
        sent.push_back({type, payload});
        log.Add("send " + std::to_string(type));
    }
    int64_t LastAcknowledgementTime() override { return lastAck; }
};

struct FakeWorkers : Workers {
    Log& log;
    int sendWindow = 12, quality = 95, frameRate = 12, cpu = 60;
    explicit FakeWorkers(Log& l) : log(l) {}
    void StartThreads(bool audio) override { log.Add(audio ? "threads+audio" : "threads"); }
    void SelectAudioSource(int i) override { log.Add("source " + std::to_string(i)); }
    void SetScreenBudget(int c, int r) override {
        cpu = c;
        frameRate = r;
    }
    void SetSendWindow(int w) override { sendWindow = w; }
    void SetQuality(int q) override { quality = q; }
    void SetFrameRate(int r) override { frameRate = r; }
    void PostScreen(int c) override { log.Add("screen " + std::to_string(c)); }
    void PostAudio(int c) override { log.Add("audio " + std::to_string(c)); }
    void ForceKeyFrame() override { log.Add("key frame"); }
    bool CaptureBusy() override { return false; }
    bool AudioBusy() override { return false; }
    void SetRunning(bool) override {}
    void SetAudioEnabled(bool on) override { log.Add(on ? "audio enabled" : "audio disabled"); }
};

struct FakeDisplay : Display {
    Log& log;
    int w = 1024, h = 768;
    bool changes = true;
    bool canChange = true;
    explicit FakeDisplay(Log& l) : log(l) {}
    bool CanChangeMode() override { return canChange; }
    void ScreenSize(int& width, int& height) override {
        width = w;
        height = h;
    }
    bool ChangeMode(int width, int height) override {
        log.Add("mode " + std::to_string(width) + "x" + std::to_string(height));
        return changes;
    }
};

struct FakeClock : Clock {
    int64_t now = 100000;
    int64_t NowMs() override { return now; }
    void SleepMs(int ms) override { now += ms; }
};

SheetResult Sheet(const std::string& address, bool password = false) {
    SheetResult r;
    r.ok = true;
    r.serverAddress = address;
    r.needPassword = password;
    r.password = "s3cret";
    return r;
}

std::vector<uint8_t> Info(int w, int h) {
    std::vector<uint8_t> p(16, 0);
    p[2] = uint8_t(w);
    p[3] = uint8_t(w >> 8);
    p[4] = uint8_t(h);
    p[5] = uint8_t(h >> 8);
    return p;
}

struct Rig {
    Log log;
    FakeUi ui{log};
    FakeConnection conn{log};
    FakeWorkers workers{log};
    FakeDisplay display{log};
    FakeClock clock;
    ConnectionLifecycle lc{ui, conn, workers, display, clock, 9779};

    // Opens, connects successfully and answers the probe after `replyMs`.
    void ToCapturing(int64_t replyMs = 10, bool password = false) {
        ui.sheets.push_back(Sheet("10.0.0.5", password));
        ASSERT_TRUE(lc.Open());
        lc.OnConnectionResult(0);
        clock.now += replyMs;
        lc.OnStationInformation(Info(1024, 768));
    }
};

TEST(ConnectionLifecycle, CancelInTheFirstSheetEndsBeforeConnecting) {
    Rig r;
    EXPECT_FALSE(r.lc.Open());
    EXPECT_TRUE(r.log.Has("end"));
    EXPECT_EQ(0, r.log.Count("connect"));
}

TEST(ConnectionLifecycle, FirstFailureAsksAgainAndALaterFailureOffersReconnect) {
    Rig r;
    r.ui.sheets = {Sheet("bad.example"), Sheet("10.0.0.9")};
    ASSERT_TRUE(r.lc.Open());
    r.lc.OnConnectionResult(111);
    EXPECT_EQ((std::vector<std::string>{"sheet", "close", "connect bad.example:9779", "prompt connotcon", "sheet",
                                        "close", "connect 10.0.0.9:9779"}),
              r.log.events);
    EXPECT_EQ("Can not connect server.", r.ui.prompts[0]);
    r.lc.OnConnectionResult(111);
    EXPECT_TRUE(r.log.Has("reconnect dialog"));
    EXPECT_TRUE(r.log.Has("key frame"));
}

TEST(ConnectionLifecycle, AConnectionThatFailsAtOnceIsReportedToo) {
    Rig r;
    r.conn.connectStarts = false;
    r.ui.sheets = {Sheet("no-such-host")};
    ASSERT_TRUE(r.lc.Open());
    EXPECT_TRUE(r.log.Has("prompt connotcon"));
    EXPECT_EQ(2, r.log.Count("sheet"));
}

TEST(ConnectionLifecycle, SuccessSendsPasswordThenProbe) {
    Rig r;
    r.ui.sheets = {Sheet("10.0.0.5", true)};
    ASSERT_TRUE(r.lc.Open());
    r.lc.OnConnectionResult(0);
    ASSERT_EQ(2u, r.conn.sent.size());
    EXPECT_EQ(9, r.conn.sent[0].first);
    std::vector<uint8_t> pw(32, 0);
    for (int i = 0; i < 6; ++i)
        pw[size_t(i)] = uint8_t("s3cret"[i]);
    EXPECT_EQ(pw, r.conn.sent[0].second);
    EXPECT_EQ(5, r.conn.sent[1].first);
    ASSERT_EQ(10240u, r.conn.sent[1].second.size());
    EXPECT_EQ(wire::BuildBandwidthProbe(), r.conn.sent[1].second);
    EXPECT_EQ("10.0.0.5", r.lc.SavedServerAddress());
    EXPECT_TRUE(r.conn.connected);
    EXPECT_EQ(r.clock.now, r.lc.ProbeTime());
}

TEST(ConnectionLifecycle, ReplyTimeAdaptsTheCapture) {
    struct Case {
        int64_t ms;
        int window, quality, rate;
        bool asks;
    } cases[] = {{50, 12, 95, 12, false}, {51, 6, 45, 12, false}, {101, 4, 35, 8, true}, {401, 2, 35, 2, true}};
    for (const auto& c : cases) {
        Rig r;
        r.ui.answers = {Answer::Yes};
        r.ToCapturing(c.ms);
        EXPECT_EQ(c.ms, r.lc.ProbeTime());
        EXPECT_EQ(c.window, r.workers.sendWindow) << c.ms;
        EXPECT_EQ(c.quality, r.workers.quality) << c.ms;
        EXPECT_EQ(c.rate, r.workers.frameRate) << c.ms;
        EXPECT_EQ(c.asks, r.log.Has("prompt littleslow")) << c.ms;
        EXPECT_TRUE(r.lc.Running());
    }
}

TEST(ConnectionLifecycle, NoToTheSlowLinkEndsTheProgram) {
    Rig r;
    r.ui.answers = {Answer::No};
    r.ToCapturing(200);
    EXPECT_TRUE(r.log.Has("end"));
    EXPECT_FALSE(r.lc.Running());
    EXPECT_FALSE(r.log.Has("prompt closewar"));
}

TEST(ConnectionLifecycle, LargerScreenIsOfferedTheProjectorsResolution) {
    struct Case {
        int sw, sh, pw, ph;
        bool asks;
    } cases[] = {{1280, 1024, 1024, 768, true}, {1024, 1024, 1280, 768, true}, {1024, 768, 1024, 768, false}};
    for (const auto& c : cases) {
        Rig r;
        r.display.w = c.sw;
        r.display.h = c.sh;
        r.ui.sheets = {Sheet("10.0.0.5")};
        r.ui.answers = {Answer::Yes};
        r.lc.Open();
        r.lc.OnConnectionResult(0);
        r.lc.OnStationInformation(Info(c.pw, c.ph));
        EXPECT_EQ(c.asks, r.log.Has("prompt askres"));
        if (c.asks) {
            EXPECT_EQ("Your screen resolution is larger the the projector supports. \r\nChange it to " +
                          std::to_string(c.pw) + "x" + std::to_string(c.ph) + " now?",
                      r.ui.prompts.back());
            EXPECT_TRUE(r.log.Has("mode " + std::to_string(c.pw) + "x" + std::to_string(c.ph)));
        }
        EXPECT_TRUE(r.lc.Running());
    }
    Rig refused;
    refused.display.w = 1920;
    refused.display.changes = false;
    refused.ui.answers = {Answer::Yes};
    refused.ToCapturing();
    EXPECT_TRUE(refused.log.Has("prompt cannotchange"));
    EXPECT_TRUE(refused.lc.Running()); // capture starts at the current resolution
}

TEST(ConnectionLifecycle, StartCaptureHidesIntoTheTray) {
    Rig r;
    r.ToCapturing();
    EXPECT_TRUE(r.log.Has("screen 1"));
    EXPECT_FALSE(r.log.Has("audio 1"));
    EXPECT_TRUE(r.log.Has("add tray"));
    EXPECT_TRUE(r.ui.hidden);
}

TEST(ConnectionLifecycle, AcknowledgementWatchdogRunsOnlyWhileHidden) {
    Rig r;
    r.ToCapturing();
    r.conn.lastAck = r.clock.now;
    r.clock.now += 3000;
    r.lc.TimerStep();
    EXPECT_EQ(1, r.log.Count("screen 1")); // 3000 ms is not over the limit
    EXPECT_EQ(1, r.log.Count("animate"));
    r.clock.now += 1;
    r.lc.TimerStep();
    EXPECT_EQ(2, r.log.Count("screen 1"));
    r.clock.now += 3000;
    r.lc.TimerStep();
    EXPECT_TRUE(r.log.Has("close"));
    EXPECT_FALSE(r.conn.connected);
    EXPECT_FALSE(r.log.Has("reconnect dialog"));

    Rig shown;
    shown.ToCapturing();
    shown.ui.hidden = false;
    shown.conn.lastAck = shown.clock.now;
    shown.clock.now += 10000;
    shown.lc.TimerStep();
    EXPECT_EQ(0, shown.log.Count("animate"));
    EXPECT_EQ(1, shown.log.Count("screen 1"));
}

TEST(ConnectionLifecycle, LostConnectionReconnectsAndSendsPasswordAndProbeAgain) {
    Rig r;
    r.ToCapturing(10, true);
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Ok};
    r.log.events.clear();
    r.conn.sent.clear();
    r.lc.TimerStep();
    EXPECT_EQ((std::vector<std::string>{"reconnect dialog", "renew", "connect 10.0.0.5:9779"}), r.log.events);
    EXPECT_EQ(2, r.lc.ReconnectState());
    r.lc.OnConnectionResult(0);
    EXPECT_EQ(0, r.lc.ReconnectState());
    EXPECT_TRUE(r.log.Has("key frame"));
    ASSERT_EQ(2u, r.conn.sent.size());
    EXPECT_EQ(9, r.conn.sent[0].first);
    EXPECT_EQ(5, r.conn.sent[1].first);
    r.lc.OnStationInformation(Info(1024, 768));
    EXPECT_TRUE(r.lc.Running());
}

TEST(ConnectionLifecycle, StopAndExitThenNoLeavesTheProgramIdle) {
    Rig r;
    r.ToCapturing();
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Cancel};
    r.ui.answers = {Answer::No};
    r.lc.TimerStep();
    EXPECT_TRUE(r.log.Has("prompt closewar"));
    EXPECT_FALSE(r.lc.Running());
    EXPECT_TRUE(r.log.Has("delete tray"));
    EXPECT_TRUE(r.log.Has("screen 2"));
    EXPECT_FALSE(r.log.Has("end"));
    EXPECT_EQ(2, r.lc.ReconnectState());
}

TEST(ConnectionLifecycle, CloseRequestAsksFirst) {
    Rig r;
    r.ToCapturing();
    r.ui.answers = {Answer::No};
    r.lc.CloseRequest();
    EXPECT_TRUE(r.lc.Running());
    r.ui.answers = {Answer::Yes};
    r.lc.CloseRequest();
    EXPECT_FALSE(r.lc.Running());
    EXPECT_TRUE(r.log.Has("end"));
}

TEST(ConnectionLifecycle, RejectedPasswordWarnsAndLeadsToTheReconnectPrompt) {
    Rig r;
    r.ToCapturing(10, true);
    r.lc.OnPasswordRejected();
    EXPECT_TRUE(r.log.Has("prompt badpsw"));
    EXPECT_EQ("Bad password. Access denied", r.ui.prompts.back());
    EXPECT_EQ(1, r.lc.ReconnectState());
    r.lc.TimerStep();
    EXPECT_TRUE(r.log.Has("reconnect dialog"));
}

TEST(ConnectionLifecycle, AudioFollowsTheAudioPage) {
    Rig r;
    SheetResult s = Sheet("10.0.0.5");
    s.audioAvailable = true;
    s.transferAudio = true;
    s.audioSource = 2;
    r.ui.sheets = {s};
    r.lc.Open();
    r.lc.OnConnectionResult(0);
    r.lc.OnStationInformation(Info(1024, 768));
    EXPECT_TRUE(r.log.Has("source 2"));
    EXPECT_TRUE(r.log.Has("threads+audio"));
    EXPECT_TRUE(r.log.Has("audio 1"));
}

TEST(ConnectionLifecycle, AScreenWhoseModeCannotChangeIsToldSoWithoutBeingAsked) {
    // A portal's screen cast: nothing can change the mode, so the question would only lead to the refusal.
    Rig r;
    r.display.w = 1920;
    r.display.h = 1080;
    r.display.canChange = false;
    r.ToCapturing();
    EXPECT_FALSE(r.log.Has("prompt askres"));
    EXPECT_TRUE(r.log.Has("prompt cannotchange"));
    EXPECT_EQ(r.log.Count("mode "), 0);
    EXPECT_TRUE(r.lc.Running());
    Rig small; // a screen that fits asks nothing either way
    small.display.canChange = false;
    small.ToCapturing();
    EXPECT_FALSE(small.log.Has("prompt cannotchange"));
}

TEST(ConnectionLifecycle, LostCaptureStopsTellsAndGoesBackToTheSheet) {
    struct {
        bool confirmAgain;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        Rig r;
        r.ToCapturing();
        ASSERT_TRUE(r.lc.Running());
        r.log.events.clear();
        if (c.confirmAgain)
            r.ui.sheets.push_back(Sheet("10.0.0.6"));
        r.lc.OnCaptureLost("Screen sharing ended.");
        EXPECT_FALSE(r.lc.Running());
        EXPECT_TRUE(r.log.Has("screen 2"));
        EXPECT_TRUE(r.log.Has("close"));
        EXPECT_TRUE(r.log.Has("delete tray"));
        EXPECT_EQ(r.ui.prompts.back(), "Screen sharing ended.");
        EXPECT_TRUE(r.log.Has("sheet"));
        EXPECT_EQ(r.log.Has("connect 10.0.0.6:9779"), c.confirmAgain);
        EXPECT_EQ(r.lc.Ended(), !c.confirmAgain);
        if (!c.confirmAgain)
            continue;
        // The new connection starts like a first one: password and probe, then capture again.
        r.lc.OnConnectionResult(0);
        r.lc.OnStationInformation(Info(1024, 768));
        EXPECT_TRUE(r.lc.Running());
        EXPECT_FALSE(r.log.Has("reconnect dialog"));
    }
}

} // namespace
