// The presenter's connection lifecycle with scripted stand-ins for the window, the connection, the worker threads,
// the display and the clock. Each stand-in writes what it was asked to do into one event log.
#include "common/net/WireProtocol.h"
#include "presenter/ConnectionLifecycle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace lifecycle;

namespace {

// The fakes of a Rig share one Log, so the order of calls across window, connection, workers and
// display can be compared as a single list. Entries are plain text and the tests match them
// literally, so rewording an entry in a fake breaks the expectations that name it.
struct Log {
    std::vector<std::string> events;
    void Add(const std::string& e) { events.push_back(e); }
    bool Has(const std::string& e) const {
        for (const auto& x : events)
            if (x == e)
                return true;
        return false;
    }
    // Counts entries that begin with the prefix; rfind with position 0 can match at the start
    // only. So "sheet" also counts "sheet password", and "connect" skips "prompt connotcon" and
    // "reconnect dialog". A short prefix can take in more kinds of entry than meant.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& x : events)
            n += x.rfind(prefix, 0) == 0;
        return n;
    }
};

// Replays scripted answers from queues, one for each box that opens. An exhausted queue does not
// fail the test but falls back: the sheet returns a default result, which the lifecycle takes as
// cancelled, a prompt returns Ok, and the reconnect dialog returns Cancel. Tests lean on these
// fallbacks by leaving a queue empty.
struct FakeUi : Ui {
    Log& log;
    const int64_t& now; // the fake clock, for the timed calls
    std::deque<SheetResult> sheets;
    std::deque<Answer> answers;   // for prompts, in order
    std::deque<Answer> reconnect; // for the reconnect dialog
    std::vector<std::string> prompts;
    std::vector<std::string> reasons;  // the reconnect dialog's reason, as shown and updated
    std::vector<std::string> statuses; // the connection status line
    // Calls posted to run after the current event. Nothing runs them by itself: a test must call
    // Rig::Pass or RunQueued, and until then it can check what the event's handler did alone.
    std::vector<std::function<void()>> later;
    std::function<void()> retry;                     // the open reconnect dialog's retry, while it runs
    std::function<void(FakeUi&)> whileReconnectOpen; // what happens while the dialog is open
    bool reconnectClosed = false;
    SheetFocus lastFocus = SheetFocus::Address;
    bool hidden = false;
    bool canAsk = true;
    bool CanAsk() override { return canAsk; }
    // Set while the test is inside one of the connection's events: nothing modal may open then.
    bool insideConnectionEvent = false;
    // Counts the sheets, prompts and reconnect dialogs opened while the flag above is set. A test
    // raises the flag around a direct call of a handler and then expects 0 here.
    int modalInsideConnectionEvent = 0;
    FakeUi(Log& l, const int64_t& clockNow) : log(l), now(clockNow) {}
    void Modal() { modalInsideConnectionEvent += insideConnectionEvent; }
    SheetResult ShowSettingsSheet(SheetFocus focus) override {
        Modal();
        lastFocus = focus;
        log.Add(focus == SheetFocus::Password ? "sheet password" : "sheet");
        // A default SheetResult stands for Cancel; a confirmed one comes from Sheet(), which sets
        // ok.
        if (sheets.empty())
            return {};
        auto r = sheets.front();
        sheets.pop_front();
        return r;
    }
    Answer Prompt(const std::string& key, const std::string& text) override {
        Modal();
        log.Add("prompt " + key);
        prompts.push_back(text);
        // Ok fits boxes that merely tell something. A test in which the question's outcome matters
        // has to script Yes or No before the prompt opens.
        if (answers.empty())
            return Answer::Ok;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    Answer ShowReconnectDialog(const std::string& reason, const std::function<void()>& r) override {
        Modal();
        log.Add("reconnect dialog");
        reasons.push_back(reason);
        reconnectClosed = false;
        if (whileReconnectOpen) {
            retry = r;
            // The callback is taken out and the member cleared before it runs, because a
            // moved-from std::function is in an unspecified state. A dialog opened later, or from
            // inside the callback, then does not play the same script again.
            auto act = std::move(whileReconnectOpen);
            whileReconnectOpen = nullptr;
            act(*this);
            retry = nullptr;
            // The lifecycle closed the dialog while it was open, as it does when the station is
            // back. The dialog returns without taking from the reconnect queue, so a scripted
            // answer stays there for a later dialog.
            if (reconnectClosed)
                return Answer::Yes;
        }
        // Cancel here means giving up on the connection, after which the lifecycle asks
        // "closewar". A test that wants another attempt has to queue Ok.
        if (reconnect.empty())
            return Answer::Cancel;
        auto a = reconnect.front();
        reconnect.pop_front();
        return a;
    }
    void UpdateReconnectDialog(const std::string& reason) override { reasons.push_back(reason); }
    void CloseReconnectDialog() override {
        log.Add("reconnect closed");
        reconnectClosed = true;
    }
    void ShowConnectionStatus(const std::string& text) override { statuses.push_back(text); }
    void RunLater(std::function<void()> call) override { later.push_back(std::move(call)); }
    struct Timed {
        int ms;
        int64_t due;
        std::function<void()> call;
    };
    std::vector<Timed> timed;
    // The due time is fixed from the fake clock at the moment of the call: 100 ms asked for at
    // 100000 gives due 100100. Rig::Pass goes by due, while RunTimed ignores it and leaves the
    // clock alone.
    void RunAfter(int ms, std::function<void()> call) override { timed.push_back({ms, now + ms, std::move(call)}); }
    // Runs the timed calls made so far, whenever their time would come.
    void RunTimed() {
        // The list is taken out before the loop, since a call may ask for another timed call. That
        // one lands in the emptied member and waits for the next run instead of changing the
        // vector being walked.
        auto calls = std::move(timed);
        timed.clear();
        for (auto& c : calls)
            c.call();
    }
    void RunQueued() {
        // Runs a single round: what these calls post in turn stays queued for the next one.
        // Rig::Pass repeats rounds until the queue is empty.
        auto calls = std::move(later);
        later.clear();
        for (auto& c : calls)
            c();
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
    // Logs the request but leaves hidden as it was. A test that needs a visible window, for
    // instance to keep TimerStep from animating the tray, sets hidden itself.
    void ShowWindow() override { log.Add("show window"); }
    std::vector<std::string> headings; // the reconnect dialog's first line, each time it is set
    void SetReconnectHeading(const std::string& heading) override { headings.push_back(heading); }
};

// Records requests and reports nothing back by itself. Connect does not make it connected: the
// test plays the network by calling the lifecycle's On... handlers, and success reaches this
// object through MarkConnected. For a loss the test calls OnConnectionLost and usually clears
// connected by hand.
struct FakeConnection : Connection {
    Log& log;
    int connectError = 0; // what Connect returns: 0 started, else the error at once
    bool connected = false;
    // 1 means the station is full and changes the reason shown to the user. 0 and -1 both lead to
    // the plain "closed the connection" text.
    int busy = -1; // the discovery port's answer
    int asked = 0;
    bool answerLater = false; // the answer waits in `answers` until the test gives it
    std::vector<std::function<void()>> answers;
    int64_t lastAck = 0;
    // 0 means that no frame is waiting, so a long silence is not judged as a loss. A test sets it
    // to a clock time to start the ten-second limit.
    int64_t waitingSince = 0;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
    explicit FakeConnection(Log& l) : log(l) {}
    int Connect(const std::string& a, int port) override {
        log.Add("connect " + a + ":" + std::to_string(port));
        return connectError;
    }
    void Close() override {
        connected = false;
        log.Add("close");
    }
    void Renew() override { log.Add("renew"); }
    bool IsConnected() override { return connected; }
    void MarkConnected() override { connected = true; }
    void SetKeepAliveOptions() override { log.Add("keepalive"); }
    // The log gets the message type alone, the payload goes into sent. Clearing log.events
    // therefore leaves sent untouched, and tests that count the messages of a second connection
    // clear both.
    void Send(uint16_t type, const std::vector<uint8_t>& payload) override {
        sent.push_back({type, payload});
        log.Add("send " + std::to_string(type));
    }
    int64_t LastAcknowledgementTime() override { return lastAck; }
    int64_t WaitingForAcknowledgementSince() override { return waitingSince; }
    bool encrypted = true;
    bool Encrypted() override { return encrypted; }
    void TrustOfferedIdentity() override { log.Add("trust"); }
    // 0 means the time is unknown and switches the silence check off. Any other value is compared
    // with the fake clock at each TimerStep.
    int64_t lastHeard = 0;
    int64_t LastHeardTime() override { return lastHeard; }
    std::string description; // what the discovery port says of the station
    std::vector<std::string> describedAsked;
    // Answers before it returns, so the callback runs inside the lifecycle's own call. The address
    // is recorded to show how often, and about which station, the question was asked.
    void AskStationDescription(const std::string& a, std::function<void(const std::string&)> answered) override {
        describedAsked.push_back(a);
        answered(description);
    }
    void AskStationBusy(const std::string&, std::function<void(int)> answered) override {
        ++asked;
        // The stored call captures this and not the value, so busy is read when the test runs the
        // answer. With answerLater off, the callback runs inside AskStationBusy.
        if (answerLater)
            answers.push_back([this, answered] { answered(busy); });
        else
            answered(busy);
    }
};

// Keeps the latest capture settings and logs the commands. The initial window 12 and quality 95
// equal what a fast link is expected to give, so for such a link only the frame rate, going from
// 12 to 25, shows that a setting was made.
struct FakeWorkers : Workers {
    Log& log;
    int sendWindow = 12, quality = 95, frameRate = 12, cpu = 60;
    explicit FakeWorkers(Log& l) : log(l) {}
    void StartThreads(bool audio) override { log.Add(audio ? "threads+audio" : "threads"); }
    void SelectAudioSource(int i) override { log.Add("source " + std::to_string(i)); }
    // Writes the same frameRate field as SetFrameRate, so the later of the two calls decides what
    // a test reads.
    void SetScreenBudget(int c, int r) override {
        cpu = c;
        frameRate = r;
    }
    void SetSendWindow(int w) override { sendWindow = w; }
    void SetQuality(int q) override { quality = q; }
    void SetFrameRate(int r) override { frameRate = r; }
    // The number is the command to the capture thread. The tests look for "screen 1" when capture
    // starts or restarts and for "screen 2" when it stops.
    void PostScreen(int c) override { log.Add("screen " + std::to_string(c)); }
    void PostAudio(int c) override { log.Add("audio " + std::to_string(c)); }
    void ForceKeyFrame() override { log.Add("key frame"); }
    // While either is set the workers count as still at work, and a stop or a reconnection that
    // waits for them must not go on. With the defaults the first look finds them idle.
    bool captureBusy = false, audioBusy = false;
    bool CaptureBusy() override { return captureBusy; }
    bool AudioBusy() override { return audioBusy; }
    // Not recorded; the tests read the running state from the lifecycle's Running().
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
    // Returns the scripted result and leaves w and h alone, so ScreenSize goes on reporting the
    // old size after a successful change. A later connection in the same Rig still sees the large
    // screen.
    bool ChangeMode(int width, int height) override {
        log.Add("mode " + std::to_string(width) + "x" + std::to_string(height));
        return changes;
    }
    void RestoreMode() override { log.Add("restore mode"); }
};

// Moves only when a test or Rig::Pass moves it, which makes limits exact to the millisecond. It
// starts well above 0, so a time copied from it cannot be mistaken for the 0 that means "none" or
// "unknown" in FakeConnection.
struct FakeClock : Clock {
    int64_t now = 100000;
    int64_t NowMs() override { return now; }
};

// Builds a confirmed sheet. The password text is filled in whether or not one is needed;
// needPassword is the field the tests vary.
SheetResult Sheet(const std::string& address, bool password = false) {
    SheetResult r;
    r.ok = true;
    r.serverAddress = address;
    r.needPassword = password;
    r.password = "s3cret";
    return r;
}

// Builds the station's information payload: 16 bytes, with the projector's width in bytes 2 and 3
// and its height in bytes 4 and 5, low byte first. For 1024x768 that is 0, 4, 0, 3. A side fits in
// 16 bits, so 65535 is the largest that can be sent.
std::vector<uint8_t> Info(int w, int h) {
    std::vector<uint8_t> p(16, 0);
    p[2] = uint8_t(w);
    p[3] = uint8_t(w >> 8);
    p[4] = uint8_t(h);
    p[5] = uint8_t(h >> 8);
    return p;
}

// Members are built in the order they are declared, and that order matters: the fakes take a
// reference to log, ui keeps a reference to clock.now, and the lifecycle takes all of them. It
// stands last so that it is built after them and destroyed before them.
struct Rig {
    Log log;
    FakeClock clock;
    FakeUi ui{log, clock.now};
    FakeConnection conn{log};
    FakeWorkers workers{log};
    FakeDisplay display{log};
    ConnectionLifecycle lc{ui, conn, workers, display, clock, 9779};

    // Lets `ms` of time pass: the calls posted to run after the current event, and the timed ones as their time
    // comes.
    void Pass(int64_t ms = 0) {
        // The end is fixed before anything runs, so a timed call added on the way still runs in
        // this pass if it falls due by then. Pass(0) runs the queued calls and the timed ones
        // already due. A call that keeps posting itself without delay would never let the loop
        // end.
        const int64_t end = clock.now + ms;
        for (;;) {
            // Queued calls go before any timed one, and the queue is looked at again after each
            // timed call, since either kind can post more.
            if (!ui.later.empty()) {
                ui.RunQueued();
                continue;
            }
            // Picks the earliest due call that is not past the end. The comparison is strict, so
            // of two calls due at the same time the one added first runs first.
            auto next = ui.timed.end();
            for (auto t = ui.timed.begin(); t != ui.timed.end(); ++t)
                if (t->due <= end && (next == ui.timed.end() || t->due < next->due))
                    next = t;
            if (next == ui.timed.end())
                break;
            // A call may be overdue when a test has moved the clock by hand; max keeps the time
            // from running backwards in that case.
            clock.now = std::max(clock.now, next->due);
            // The call is moved out and its entry erased before it runs, because it may call
            // RunAfter, and a growing vector would invalidate the iterator.
            auto call = std::move(next->call);
            ui.timed.erase(next);
            call();
        }
        clock.now = std::max(clock.now, end);
    }
    // Long enough for a capture stop: the ticks' second, then the workers found idle.
    void Settle() { Pass(ConnectionLifecycle::kStopSettleMs + ConnectionLifecycle::kIdlePollMs); }

    // Opens, connects successfully and answers the probe after `replyMs`.
    void ToCapturing(int64_t replyMs = 10, bool password = false) {
        // An ASSERT that fails in this helper leaves the helper but not the test that called it.
        // Tests that depend on capture therefore check Running() themselves.
        ui.sheets.push_back(Sheet("10.0.0.5", password));
        ASSERT_TRUE(lc.Open());
        lc.OnConnectionResult(0);
        // The probe goes out on the successful connection result, so moving the clock between that
        // and the answer sets the measured reply time. The default of 10 ms counts as a fast link
        // and raises no question.
        clock.now += replyMs;
        lc.OnStationInformation(Info(1024, 768));
        if (password) {
            // The first answer came after the password check; the second probe's answer times the link.
            clock.now += replyMs;
            lc.OnStationInformation(Info(1024, 768));
        }
        Pass(); // the questions and the start of capture follow the message
    }
};

TEST(ConnectionLifecycle, CancelInTheFirstSheetEndsBeforeConnecting) {
    Rig r;
    // No sheet is scripted, so the first one comes back cancelled. Open reports that with false,
    // and no connection may have been attempted by then.
    EXPECT_FALSE(r.lc.Open());
    EXPECT_TRUE(r.log.Has("end"));
    EXPECT_EQ(0, r.log.Count("connect"));
}

TEST(ConnectionLifecycle, FirstFailureAsksAgainAndALaterFailureOffersReconnect) {
    Rig r;
    r.ui.sheets = {Sheet("bad.example"), Sheet("10.0.0.9")};
    ASSERT_TRUE(r.lc.Open());
    // 111 is the Linux value of ECONNREFUSED, which is why the prompt below names a station that
    // does not answer. The sheet comes back because this is the first attempt; the same error on
    // the second attempt leads to the reconnect dialog.
    r.lc.OnConnectionResult(111);
    r.Pass();
    EXPECT_EQ((std::vector<std::string>{"sheet", "close", "connect bad.example:9779", "prompt connotcon", "sheet",
                                        "close", "connect 10.0.0.9:9779"}),
              r.log.events);
    EXPECT_EQ(
        "Could not connect to the server.\r\nNo station answers at bad.example, port 9779. Check that OrvaneStation "
        "runs on the projector PC.",
        r.ui.prompts[0]);
    r.lc.OnConnectionResult(111);
    r.Pass();
    EXPECT_TRUE(r.log.Has("reconnect dialog"));
    EXPECT_TRUE(r.log.Has("key frame"));
}

TEST(ConnectionLifecycle, AConnectionThatFailsAtOnceIsReportedToo) {
    Rig r;
    // Connect itself returns the error, so no OnConnectionResult follows. Open still returns true,
    // and the report comes with the queued calls, just as for an error that arrives later.
    r.conn.connectError = EINVAL;
    r.ui.sheets = {Sheet("no-such-host")};
    ASSERT_TRUE(r.lc.Open());
    r.Pass();
    EXPECT_TRUE(r.log.Has("prompt connotcon"));
    EXPECT_EQ(2, r.log.Count("sheet"));
}

TEST(ConnectionLifecycle, SuccessSendsPasswordThenProbe) {
    Rig r;
    r.ui.sheets = {Sheet("10.0.0.5", true)};
    ASSERT_TRUE(r.lc.Open());
    r.lc.OnConnectionResult(0);
    ASSERT_EQ(2u, r.conn.sent.size());
    // The password, type 9, has to go out before the probe, type 5. Its payload has a fixed length
    // of 32 bytes: the six characters of the password and 26 zeros.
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
    // ProbeTime has two meanings in turn. Until the answer comes it is the clock time at which the
    // probe was sent; afterwards it is the reply time in milliseconds, as the next test reads it.
    EXPECT_EQ(r.clock.now, r.lc.ProbeTime());
}

TEST(ConnectionLifecycle, ReplyTimeAdaptsTheCapture) {
    // Each row is a reply time and the settings it must lead to. 50 ms still counts as fast and 51
    // ms does not: the send window halves and the quality drops to 45. At 101 ms the user is asked
    // as well, and the frame rate falls to 8, then to 2 at 401 ms.
    struct Case {
        int64_t ms;
        int window, quality, rate;
        bool asks;
    } cases[] = {{50, 12, 95, 25, false}, {51, 6, 45, 25, false}, {101, 4, 35, 8, true}, {401, 2, 35, 2, true}};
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
    // The refusal is already an answer to whether to go on, so the program ends without the
    // "closewar" question that a close request asks.
    r.ui.answers = {Answer::No};
    r.ToCapturing(200);
    EXPECT_TRUE(r.log.Has("end"));
    EXPECT_FALSE(r.lc.Running());
    EXPECT_FALSE(r.log.Has("prompt closewar"));
}

TEST(ConnectionLifecycle, LargerScreenIsOfferedTheProjectorsResolution) {
    // One side being larger is enough: in the second row the screen is narrower than the projector
    // but 1024 high against 768, and the projector's full 1280x768 is offered. Equal sizes ask
    // nothing.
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
        r.Pass();
        EXPECT_EQ(c.asks, r.log.Has("prompt askres"));
        if (c.asks) {
            EXPECT_EQ("Your screen resolution is larger than the projector supports.\r\nChange it to " +
                          std::to_string(c.pw) + "x" + std::to_string(c.ph) + " now?",
                      r.ui.prompts.back());
            EXPECT_TRUE(r.log.Has("mode " + std::to_string(c.pw) + "x" + std::to_string(c.ph)));
        }
        EXPECT_TRUE(r.lc.Running());
    }
    // The user says Yes but the display refuses the mode. That is told in a box and does not stop
    // the presentation.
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

TEST(ConnectionLifecycle, AcknowledgementRestartRunsOnlyWhileHiddenAndASilenceAloneClosesNothing) {
    Rig r;
    r.ToCapturing();
    // The restart limit runs from the last acknowledgement. At 3000 ms the step only animates the
    // tray icon; one millisecond later it posts "screen 1" a second time, which restarts the
    // capture.
    r.conn.lastAck = r.clock.now;
    r.clock.now += 3000;
    r.lc.TimerStep();
    EXPECT_EQ(1, r.log.Count("screen 1")); // 3000 ms is not over the limit
    EXPECT_EQ(1, r.log.Count("animate"));
    r.clock.now += 1;
    r.lc.TimerStep();
    EXPECT_EQ(2, r.log.Count("screen 1"));
    // No frame waits (paused, or nothing changed): a long silence is no loss.
    r.clock.now += 60000;
    r.lc.TimerStep();
    EXPECT_EQ(1, r.log.Count("close")); // only the one before connecting
    EXPECT_TRUE(r.conn.connected);
    EXPECT_EQ(0, r.lc.ReconnectState());

    // The same silence with the window visible: the timer step neither animates the tray icon nor
    // restarts the capture.
    Rig shown;
    shown.ToCapturing();
    shown.ui.hidden = false;
    shown.conn.lastAck = shown.clock.now;
    shown.clock.now += 10000;
    shown.lc.TimerStep();
    EXPECT_EQ(0, shown.log.Count("animate"));
    EXPECT_EQ(1, shown.log.Count("screen 1"));
}

TEST(ConnectionLifecycle, FramesUnacknowledgedForTenSecondsAreALostConnectionShownOrHidden) {
    for (const bool hidden : {true, false}) {
        Rig r;
        r.ToCapturing();
        r.ui.hidden = hidden;
        // A frame has been waiting since now, which makes this different from the silence in the
        // test above. The expected first "close" comes from Open, which closes before it connects,
        // so a loss shows as the second one.
        r.conn.waitingSince = r.clock.now;
        r.clock.now += ConnectionLifecycle::kAckLostMs;
        r.lc.TimerStep();
        EXPECT_EQ(1, r.log.Count("close")) << hidden; // exactly 10 s is not over
        r.clock.now += 1;
        r.lc.TimerStep();
        EXPECT_EQ(2, r.log.Count("close")) << hidden;
        EXPECT_EQ(2, r.lc.ReconnectState()) << hidden << ": the loss is handled in the same step";
        r.ui.reconnect = {Answer::Cancel};
        r.ui.answers = {Answer::No};
        r.lc.TimerStep();
        r.Pass();
        ASSERT_EQ(1u, r.ui.reasons.size()) << hidden;
        EXPECT_EQ("The station at 10.0.0.5, port 9779 stopped answering.", r.ui.reasons[0]);
        EXPECT_EQ(0, r.conn.asked); // the reason is known: nothing to ask
    }
}

TEST(ConnectionLifecycle, LostConnectionReconnectsAndSendsPasswordAndProbeAgain) {
    Rig r;
    r.ToCapturing(10, true);
    r.lc.OnConnectionLost();
    // OnConnectionLost only reports the event; the fake's own flag has to follow by hand, or the
    // lifecycle would still see a live connection.
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Ok};
    r.log.events.clear();
    r.conn.sent.clear();
    r.lc.TimerStep();
    r.Pass();
    // The exact list shows that a reconnection uses Renew in place of Close and goes to the saved
    // address without a sheet. State 2 lasts until a connection result of 0 sets it back to 0.
    EXPECT_EQ((std::vector<std::string>{"reconnect dialog", "renew", "connect 10.0.0.5:9779"}), r.log.events);
    EXPECT_EQ(2, r.lc.ReconnectState());
    r.lc.OnConnectionResult(0);
    EXPECT_EQ(0, r.lc.ReconnectState());
    EXPECT_TRUE(r.log.Has("key frame"));
    ASSERT_EQ(2u, r.conn.sent.size());
    EXPECT_EQ(9, r.conn.sent[0].first);
    EXPECT_EQ(5, r.conn.sent[1].first);
    // With a password, two informations are needed before capture starts: the first answers the
    // probe sent along with the password, the second answers the probe sent after access was
    // granted.
    r.lc.OnStationInformation(Info(1024, 768));
    r.lc.OnStationInformation(Info(1024, 768));
    r.Pass();
    EXPECT_TRUE(r.lc.Running());
}

TEST(ConnectionLifecycle, StopAndExitThenNoLeavesTheProgramIdle) {
    Rig r;
    r.ToCapturing();
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    // Cancel gives up on the connection, and No then declines to leave the program. Capture is
    // stopped and the tray icon removed all the same, but the window stays and the reconnect state
    // remains 2.
    r.ui.reconnect = {Answer::Cancel};
    r.ui.answers = {Answer::No};
    r.lc.TimerStep();
    r.Settle();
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
    // Running turns false within the request itself, while "end" is logged once the timers of the
    // stop have run. Code that needs the stop to be complete must not go by Running alone.
    EXPECT_FALSE(r.lc.Running());
    r.Settle();
    EXPECT_TRUE(r.log.Has("end"));
}

TEST(ConnectionLifecycle, RejectedPasswordIsTheOnlyBoxAndLeadsBackToThePasswordField) {
    Rig r;
    r.ui.sheets = {Sheet("10.0.0.5", true)};
    ASSERT_TRUE(r.lc.Open());
    r.lc.OnConnectionResult(0);
    r.lc.OnPasswordRejected();
    EXPECT_TRUE(r.log.Has("close")); // at once, before any box
    EXPECT_FALSE(r.log.Has("prompt badpsw"));
    // The station closes its end too, and the timer runs while the box would be up: neither is a loss.
    r.lc.OnConnectionLost();
    r.lc.TimerStep();
    EXPECT_EQ(0, r.lc.ReconnectState());
    SheetResult right = Sheet("10.0.0.5", true);
    right.password = "right";
    r.ui.sheets = {right};
    r.log.events.clear();
    r.conn.sent.clear();
    // One round of queued calls does all of it: the box, the sheet with the password field in
    // focus, and the new attempt. The clock stands still, so no timeout can mix into the list.
    r.ui.RunQueued();
    EXPECT_EQ((std::vector<std::string>{"prompt badpsw", "sheet password", "close", "connect 10.0.0.5:9779"}),
              r.log.events);
    EXPECT_EQ("Wrong password: access denied.\r\nType the station's password again and press OK.", r.ui.prompts.back());
    EXPECT_EQ(SheetFocus::Password, r.ui.lastFocus);
    // The right one connects and is sent.
    r.lc.OnConnectionResult(0);
    ASSERT_EQ(2u, r.conn.sent.size());
    EXPECT_EQ(wire::kPasswordMessage, r.conn.sent[0].first);
    EXPECT_EQ("right", wire::ParsePasswordMessage(r.conn.sent[0].second.data(), r.conn.sent[0].second.size()));
    r.lc.OnStationInformation(Info(1024, 768));
    r.lc.OnStationInformation(Info(1024, 768));
    r.Pass();
    EXPECT_TRUE(r.lc.Running());
    EXPECT_FALSE(r.log.Has("reconnect dialog"));
    // A rejection on a later connection is handled once, however often the station says it.
    r.lc.OnPasswordRejected();
    r.lc.OnPasswordRejected();
    r.ui.sheets = {};
    r.ui.RunQueued();
    // The log was cleared before the first box, so 2 is one box for each rejected connection,
    // although the station said it twice on the second. The empty sheet queue then cancels, and
    // nothing runs.
    EXPECT_EQ(2, r.log.Count("prompt badpsw"));
    EXPECT_FALSE(r.lc.Running());
}

TEST(ConnectionLifecycle, AudioFollowsTheAudioPage) {
    Rig r;
    SheetResult s = Sheet("10.0.0.5");
    s.audioAvailable = true;
    s.transferAudio = true;
    // The chosen source index must reach SelectAudioSource unchanged, and the threads must be
    // started with audio. Without these fields, as in the tray test, "audio 1" is not posted.
    s.audioSource = 2;
    r.ui.sheets = {s};
    r.lc.Open();
    r.lc.OnConnectionResult(0);
    r.lc.OnStationInformation(Info(1024, 768));
    r.Pass();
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
        // Clears the entries of the start, above all the "close" that Open makes, so the checks
        // below see what the lost capture caused.
        r.log.events.clear();
        if (c.confirmAgain)
            r.ui.sheets.push_back(Sheet("10.0.0.6"));
        r.lc.OnCaptureLost("Screen sharing ended.");
        EXPECT_FALSE(r.lc.Running());
        r.Settle();
        EXPECT_TRUE(r.log.Has("screen 2"));
        EXPECT_TRUE(r.log.Has("close"));
        EXPECT_TRUE(r.log.Has("delete tray"));
        EXPECT_EQ(r.ui.prompts.back(), "Screen sharing ended.");
        EXPECT_TRUE(r.log.Has("sheet"));
        EXPECT_EQ(r.log.Has("connect 10.0.0.6:9779"), c.confirmAgain);
        // Cancelling the sheet after a lost capture ends the program. This differs from the sheet
        // that follows an operator's end, which can be cancelled and leaves the window open.
        EXPECT_EQ(r.lc.Ended(), !c.confirmAgain);
        if (!c.confirmAgain)
            continue;
        // The new connection starts like a first one: password and probe, then capture again.
        r.lc.OnConnectionResult(0);
        r.lc.OnStationInformation(Info(1024, 768));
        r.Pass();
        EXPECT_TRUE(r.lc.Running());
        EXPECT_FALSE(r.log.Has("reconnect dialog"));
    }
}

} // namespace

namespace {

TEST(ConnectionLifecycle, EveryFailureNamesTheAddressThePortAndAReason) {
    // Maps error codes to the text the user reads. EINVAL stands for a name that cannot be found,
    // three network errors share one text, and a code without its own text, here EACCES, is shown
    // with the system's description.
    struct Case {
        int error;
        const char* secondLine;
    } cases[] = {
        {EINVAL, "The name 10.0.0.5 cannot be found. Check the address of the projector PC."},
        {ECONNREFUSED, "No station answers at 10.0.0.5, port 9779. Check that OrvaneStation runs on the projector PC."},
        {EHOSTUNREACH, "The address 10.0.0.5, port 9779 cannot be reached. Check the network and the address."},
        {ENETUNREACH, "The address 10.0.0.5, port 9779 cannot be reached. Check the network and the address."},
        {ETIMEDOUT, "The address 10.0.0.5, port 9779 cannot be reached. Check the network and the address."},
        {EACCES, "Cannot connect to 10.0.0.5, port 9779: Permission denied."},
    };
    for (const auto& c : cases) {
        // The same error can come from Connect itself or later through OnConnectionResult; both
        // ways must lead to the same prompt and back to the sheet.
        for (const bool atOnce : {true, false}) {
            Rig r;
            r.ui.sheets = {Sheet("10.0.0.5")};
            if (atOnce)
                r.conn.connectError = c.error;
            ASSERT_TRUE(r.lc.Open());
            if (!atOnce)
                r.lc.OnConnectionResult(c.error);
            r.Pass();
            ASSERT_FALSE(r.ui.prompts.empty()) << c.error;
            EXPECT_EQ(std::string("Could not connect to the server.\r\n") + c.secondLine, r.ui.prompts[0]) << c.error;
            EXPECT_EQ(2, r.log.Count("sheet")) << c.error;
            // A later failure puts the same reason under "Connection closed.".
            if (!atOnce) {
                r.lc.OnConnectionResult(c.error);
                r.Pass();
                ASSERT_EQ(1u, r.ui.reasons.size());
                EXPECT_EQ(c.secondLine, r.ui.reasons[0]);
            }
        }
    }
}

TEST(ConnectionLifecycle, AConnectAttemptEndsAfterFiveSecondsAndSaysSoMeanwhile) {
    Rig r;
    r.ui.sheets = {Sheet("10.99.0.1"), Sheet("10.99.0.1")};
    ASSERT_TRUE(r.lc.Open());
    ASSERT_FALSE(r.ui.statuses.empty());
    EXPECT_EQ("Connecting to 10.99.0.1, port 9779 ...", r.ui.statuses.back());
    EXPECT_TRUE(r.lc.Connecting());
    // Pass is not called before this point, so the attempt's timeout still waits in the list and
    // can be looked at. RunTimed fires it later without regard to the clock.
    ASSERT_EQ(1u, r.ui.timed.size());
    EXPECT_EQ(ConnectionLifecycle::kConnectTimeoutMs, r.ui.timed[0].ms);
    r.clock.now += 60000;
    r.lc.TimerStep(); // the timer steps have nothing to do with it
    EXPECT_FALSE(r.log.Has("prompt connotcon"));
    r.ui.RunTimed();
    r.Pass();
    // The sheet's close before connecting, the attempt's, then the close before the sheet's second attempt.
    EXPECT_EQ(3, r.log.Count("close"));
    EXPECT_EQ(2, r.log.Count("connect "));
    ASSERT_EQ(1u, r.ui.prompts.size());
    EXPECT_EQ(
        "Could not connect to the server.\r\nThe address 10.99.0.1, port 9779 cannot be reached. Check the network and "
        "the address.",
        r.ui.prompts[0]);
    // The sheet's second attempt got its own time; it connects, and its timeout then changes nothing.
    ASSERT_EQ(1u, r.ui.timed.size());
    // The connection succeeds while its timeout is still pending. Firing that timeout afterwards
    // must add neither a prompt nor a close, so a late timer has to recognise that its attempt is
    // over.
    r.lc.OnConnectionResult(0);
    r.ui.RunTimed();
    EXPECT_EQ(1u, r.ui.prompts.size());
    EXPECT_EQ(3, r.log.Count("close"));
    EXPECT_FALSE(r.lc.Connecting());
}

TEST(ConnectionLifecycle, AConnectionClosedBeforeTheStationAnswersAsksItsDiscoveryPortWhy) {
    struct Case {
        int busy;
        const char* reason;
    } cases[] = {
        {1, "The station at 10.0.0.5, port 9779 has no free place: it has as many presenters as it takes."},
        {0, "The station at 10.0.0.5, port 9779 closed the connection."},
        {-1, "The station at 10.0.0.5, port 9779 closed the connection."},
    };
    for (const auto& c : cases) {
        Rig r;
        r.conn.busy = c.busy;
        r.ui.sheets = {Sheet("10.0.0.5")};
        ASSERT_TRUE(r.lc.Open());
        r.lc.OnConnectionResult(0);
        // The loss comes after the connection was accepted but before any station information. In
        // that gap the cause is unknown, so the discovery port is asked, once.
        r.lc.OnConnectionLost();
        r.conn.connected = false;
        r.ui.reconnect = {Answer::Cancel};
        r.ui.answers = {Answer::Yes};
        r.lc.TimerStep();
        r.Pass();
        EXPECT_EQ(1, r.conn.asked);
        ASSERT_EQ(1u, r.ui.reasons.size());
        EXPECT_EQ(c.reason, r.ui.reasons[0]);
    }
    // Once the station has answered, a loss is just a close, and nobody is asked; bytes that are not messages say so.
    const struct {
        void (ConnectionLifecycle::*end)();
        const char* reason;
    } afterTheAnswer[] = {
        {&ConnectionLifecycle::OnConnectionLost, "The station at 10.0.0.5, port 9779 closed the connection."},
        {&ConnectionLifecycle::OnConnectionBroken,
         "The station at 10.0.0.5, port 9779 sent data that is not understood."},
    };
    for (const auto& c : afterTheAnswer) {
        Rig r;
        r.ToCapturing();
        (r.lc.*c.end)();
        r.conn.connected = false;
        r.ui.answers = {Answer::Yes};
        r.lc.TimerStep();
        r.Pass();
        EXPECT_EQ(0, r.conn.asked) << c.reason;
        EXPECT_EQ(c.reason, r.ui.reasons.at(0));
    }
}

TEST(ConnectionLifecycle, StatusLineSaysWhereItPresents) {
    Rig r;
    SheetResult s = Sheet("10.0.0.5");
    // The description comes from the sheet and is put before the address, which moves into
    // brackets. An unencrypted connection adds its own note after the address.
    s.stationDescription = "Room 101";
    r.ui.sheets = {s};
    r.lc.Open();
    r.lc.OnConnectionResult(0);
    r.lc.OnStationInformation(Info(1024, 768));
    r.Pass();
    EXPECT_EQ("Presenting to Room 101 (10.0.0.5)", r.ui.statuses.back());
    Rig plain;
    plain.ToCapturing();
    EXPECT_EQ("Presenting to 10.0.0.5", plain.ui.statuses.back());
    Rig unencrypted;
    unencrypted.conn.encrypted = false;
    unencrypted.ToCapturing();
    EXPECT_EQ("Presenting to 10.0.0.5 (not encrypted)", unencrypted.ui.statuses.back());
}

// A station whose key is not the pinned one: nothing is sent, the question comes after the event, and only Yes
// trusts the new key and connects again; No goes back to the sheet (first connection) and sends nothing.
TEST(ConnectionLifecycle, AChangedIdentityIsAskedAboutOutsideTheEventAndOnlyYesConnects) {
    struct Case {
        Answer answer;
        std::vector<std::string> after;
    };
    for (const Case& c : {Case{Answer::Yes, {"prompt identitychanged", "trust", "connect 10.0.0.5:9779"}},
                          Case{Answer::No, {"prompt identitychanged", "sheet"}}}) {
        Rig r;
        r.ui.sheets.push_back(Sheet("10.0.0.5", true));
        ASSERT_TRUE(r.lc.Open());
        // Drops the entries of Open, so the lists compared below hold what the changed identity
        // led to and nothing else.
        r.log.events.clear();
        r.ui.insideConnectionEvent = true;
        r.lc.OnIdentityChanged("AAAA-AAAA-AAAA-AAAA", "BBBB-BBBB-BBBB-BBBB");
        r.ui.insideConnectionEvent = false;
        EXPECT_EQ(0, r.ui.modalInsideConnectionEvent);
        // The handler logs nothing at all: not even the connection is touched until the queued
        // question runs.
        EXPECT_TRUE(r.log.events.empty());
        r.ui.answers = {c.answer};
        // After No, the first attempt's timeout comes and finds the attempt over; after Yes the new attempt runs.
        r.Pass(c.answer == Answer::No ? ConnectionLifecycle::kConnectTimeoutMs + 100 : 0);
        EXPECT_EQ(c.after, r.log.events);
        ASSERT_FALSE(r.ui.prompts.empty());
        const std::string& text = r.ui.prompts[0];
        EXPECT_NE(text.find("The station at 10.0.0.5 presents another identity than before"), std::string::npos);
        EXPECT_NE(text.find("AAAA-AAAA-AAAA-AAAA"), std::string::npos);
        EXPECT_NE(text.find("BBBB-BBBB-BBBB-BBBB"), std::string::npos);
        EXPECT_TRUE(r.conn.sent.empty()) << "no password, no probe";
    }
}

TEST(ConnectionLifecycle, WithoutAWayToAskAChangedIdentityEndsTheProgram) {
    Rig r;
    // With no way to ask, the new identity can be neither accepted nor declined. The user gets a
    // box that only informs, and the program ends with nothing sent.
    r.ui.canAsk = false;
    r.ui.sheets.push_back(Sheet("10.0.0.5"));
    ASSERT_TRUE(r.lc.Open());
    r.log.events.clear();
    r.lc.OnIdentityChanged("AAAA-AAAA-AAAA-AAAA", "BBBB-BBBB-BBBB-BBBB");
    r.Pass();
    EXPECT_EQ((std::vector<std::string>{"prompt identitynoask", "end"}), r.log.events);
    EXPECT_TRUE(r.lc.Ended());
    EXPECT_TRUE(r.conn.sent.empty());
}

TEST(ConnectionLifecycle, OnlyTheFirstStationInformationOfAConnectionDecides) {
    Rig r;
    r.display.w = 1920;
    r.display.h = 1080;
    r.ui.answers = {Answer::No};
    r.ToCapturing(10);
    EXPECT_EQ(1, r.log.Count("prompt askres"));
    // Further informations on the same connection must change nothing. Each comes 500 ms later,
    // which as a reply time would belong to the slowest row of the table above with a window of 2,
    // and names a smaller projector; window 12 and the single question show that both are ignored.
    for (int i = 0; i < 2000; ++i) {
        r.clock.now += 500;
        r.lc.OnStationInformation(Info(800, 600));
    }
    EXPECT_EQ(1, r.log.Count("prompt"));
    EXPECT_EQ(12, r.workers.sendWindow);
    EXPECT_EQ(1, r.log.Count("screen 1"));
    // A new connection gets its own first one.
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Ok};
    r.lc.TimerStep();
    r.Pass();
    r.lc.OnConnectionResult(0);
    r.ui.answers = {Answer::No};
    r.lc.OnStationInformation(Info(800, 600));
    r.Pass();
    EXPECT_EQ(2, r.log.Count("prompt askres"));
}

TEST(ConnectionLifecycle, ProjectorSizesNoProjectorHasAskNothing) {
    // The screen is 9000x9000, larger than each valid size here, so the projector's own range
    // decides. Both sides have to lie between 640x480 and 8192x8192, limits included: 640x480 is
    // offered, 639x480 and 8193x4000 are not. A size outside the range is ignored and capture
    // starts anyway.
    struct Case {
        int pw, ph;
        bool asks;
    } cases[] = {{16, 16, false},     {639, 480, false},   {640, 479, false}, {640, 480, true},     {8192, 8192, true},
                 {8193, 4000, false}, {4000, 8193, false}, {0, 0, false},     {65535, 65535, false}};
    for (const auto& c : cases) {
        Rig r;
        r.display.w = 9000;
        r.display.h = 9000;
        r.ui.sheets = {Sheet("10.0.0.5")};
        r.ui.answers = {Answer::Yes};
        r.lc.Open();
        r.lc.OnConnectionResult(0);
        r.lc.OnStationInformation(Info(c.pw, c.ph));
        r.Pass();
        EXPECT_EQ(c.asks, r.log.Has("prompt askres")) << c.pw << "x" << c.ph;
        EXPECT_EQ(c.asks, r.log.Count("mode") == 1) << c.pw << "x" << c.ph;
        EXPECT_TRUE(r.lc.Running());
    }
}

TEST(ConnectionLifecycle, AChangedDisplayModeIsPutBackWhenPresentingEnds) {
    // The ways a presentation can end after the display mode was changed. Each must put the mode
    // back, also the one that leaves the program open and idle.
    enum class Ending { Exit, GivenUpAndIdle, GivenUpAndExit, Signal };
    for (const Ending ending : {Ending::Exit, Ending::GivenUpAndIdle, Ending::GivenUpAndExit, Ending::Signal}) {
        Rig r;
        r.display.w = 1920;
        r.display.h = 1080;
        r.ui.answers = {Answer::Yes};
        r.ToCapturing();
        ASSERT_TRUE(r.log.Has("mode 1024x768"));
        ASSERT_TRUE(r.lc.DisplayModeChanged());
        switch (ending) {
        case Ending::Exit:
            r.ui.answers = {Answer::Yes};
            r.lc.CloseRequest();
            r.Settle();
            break;
        case Ending::GivenUpAndIdle:
        case Ending::GivenUpAndExit:
            r.lc.OnConnectionLost();
            r.conn.connected = false;
            r.ui.reconnect = {Answer::Cancel};
            r.ui.answers = {ending == Ending::GivenUpAndIdle ? Answer::No : Answer::Yes};
            r.lc.TimerStep();
            r.Settle();
            break;
        case Ending::Signal:
            // EndNow does its work before it returns: the mode is back and Ended() is true with no
            // Settle, while the other endings need their timers to run.
            r.lc.EndNow();
            EXPECT_TRUE(r.lc.Ended());
            break;
        }
        EXPECT_EQ(1, r.log.Count("restore mode")) << int(ending);
        EXPECT_FALSE(r.lc.DisplayModeChanged());
        // A second ending finds nothing left to restore. DisplayModeChanged must have been reset
        // by the first, or the mode would be restored twice.
        r.lc.EndNow();
        EXPECT_EQ(1, r.log.Count("restore mode")) << int(ending); // once only
    }
    // A reconnection keeps the mode; nothing is put back that was not changed.
    Rig kept;
    kept.display.w = 1920;
    kept.ui.answers = {Answer::Yes};
    kept.ToCapturing();
    kept.lc.OnConnectionLost();
    kept.conn.connected = false;
    kept.ui.reconnect = {Answer::Ok};
    kept.lc.TimerStep();
    kept.Pass();
    EXPECT_EQ(0, kept.log.Count("restore mode"));
    Rig unchanged;
    unchanged.ToCapturing();
    unchanged.lc.EndNow();
    EXPECT_EQ(0, unchanged.log.Count("restore mode"));
}

TEST(ConnectionLifecycle, TheOpenReconnectPromptRetriesByItselfAndClosesWhenTheStationIsBack) {
    Rig r;
    r.ToCapturing(10, true);
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.conn.sent.clear();
    // This runs inside ShowReconnectDialog, while Pass is still working through its queued calls.
    // The connection events below therefore reach the lifecycle with the dialog open, and they may
    // update or close it but not open another.
    r.ui.whileReconnectOpen = [&](FakeUi& ui) {
        // First retry: refused; only the reason changes, no second prompt.
        ui.retry();
        EXPECT_EQ(1, r.log.Count("renew"));
        r.lc.OnConnectionResult(ECONNREFUSED);
        EXPECT_EQ(1, r.log.Count("reconnect dialog"));
        EXPECT_EQ("No station answers at 10.0.0.5, port 9779. Check that OrvaneStation runs on the projector PC.",
                  ui.reasons.back());
        // Second retry: accepted, then closed at once while the station is full.
        r.conn.busy = 1;
        ui.retry();
        r.lc.OnConnectionResult(0);
        ui.retry(); // connected: nothing
        EXPECT_EQ(2, r.log.Count("renew"));
        r.lc.OnConnectionLost();
        r.conn.connected = false;
        r.lc.TimerStep();
        EXPECT_EQ(1, r.log.Count("reconnect dialog"));
        EXPECT_EQ("The station at 10.0.0.5, port 9779 has no free place: it has as many presenters as it takes.",
                  ui.reasons.back());
        // Third: the station is back and answers the probe; the prompt closes, capture starts again.
        ui.retry();
        r.lc.OnConnectionResult(0);
        EXPECT_FALSE(ui.reconnectClosed);
        r.lc.OnStationInformation(Info(1024, 768));
        EXPECT_FALSE(ui.reconnectClosed) << "the answer to the probe sent with the password";
        r.lc.OnStationInformation(Info(1024, 768));
        EXPECT_TRUE(ui.reconnectClosed);
    };
    r.lc.TimerStep();
    r.Pass();
    EXPECT_TRUE(r.lc.Running());
    EXPECT_EQ(0, r.lc.ReconnectState());
    // The 1 is added to both sides, so this expects that no "screen 2" was logged: the dialog
    // closed by itself and must not be treated as giving up.
    EXPECT_EQ(1, r.log.Count("screen 2") + 1); // no stop after the prompt closed itself
    EXPECT_EQ(3, r.log.Count("renew"));
    // Password and probe went out on each accepted connection, and a second probe once access was granted.
    EXPECT_EQ(5u, r.conn.sent.size());
}

} // namespace

namespace {

TEST(ConnectionLifecycle, ConnectNowAfterTwoFailedAttemptsTriesTheAddressTypedLast) {
    Rig r;
    r.ui.sheets = {Sheet("10.0.0.8"), Sheet("10.0.0.9")};
    ASSERT_TRUE(r.lc.Open());
    // Both failures are reported before Pass, so the second sheet and the reconnect dialog open
    // from the queued calls. The last connect has to use the address from the second sheet, not
    // the one that Open began with.
    r.lc.OnConnectionResult(ECONNREFUSED); // the first: the sheet again
    r.ui.reconnect = {Answer::Ok};
    r.lc.OnConnectionResult(ECONNREFUSED); // the second: the reconnect prompt, then "Connect Now"
    r.Pass();
    EXPECT_EQ("connect 10.0.0.9:9779", r.log.events.back());
}

TEST(ConnectionLifecycle, GivingUpAfterARetryStillRemovesTheTrayIcon) {
    Rig r;
    r.ToCapturing();
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    // The refused retry runs inside the dialog, which then returns the scripted Cancel. The retry
    // must not make the lifecycle forget that a capture with a tray icon is still to be cleaned
    // up.
    r.ui.whileReconnectOpen = [&](FakeUi& ui) {
        ui.retry();
        r.lc.OnConnectionResult(ECONNREFUSED);
    };
    r.ui.reconnect = {Answer::Cancel};
    r.ui.answers = {Answer::No};
    r.log.events.clear();
    r.lc.TimerStep();
    r.Settle();
    EXPECT_TRUE(r.log.Has("delete tray"));
    EXPECT_FALSE(r.lc.Running());
    EXPECT_FALSE(r.log.Has("end"));
}

} // namespace

namespace {

// Every box, sheet and dialog that an event of the connection leads to opens after that event's handler returned;
// the handler itself does only what opens nothing (the window size, the key frame, the close).
TEST(ConnectionLifecycle, NothingModalOpensInsideAnEventOfTheConnection) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> before; // brings the lifecycle to where the event comes
        std::function<void(Rig&)> event;
        std::vector<const char*> after; // what opens once the event is over, in order
    } cases[] = {
        {"a first connection that fails",
         [](Rig&) {},
         [](Rig& r) { r.lc.OnConnectionResult(ECONNREFUSED); },
         {"prompt connotcon", "sheet"}},
        {"a later connection that fails",
         [](Rig& r) {
             r.lc.OnConnectionResult(ECONNREFUSED);
             r.Pass();
         },
         [](Rig& r) { r.lc.OnConnectionResult(ECONNREFUSED); },
         {"reconnect dialog"}},
        {"a slow reply",
         [](Rig& r) {
             r.lc.OnConnectionResult(0);
             // 200 ms lies among the slow replies, so the answer that follows must raise the
             // question about the slow link.
             r.clock.now += 200;
         },
         [](Rig& r) { r.lc.OnStationInformation(Info(1024, 768)); },
         {"prompt littleslow", "add tray"}},
        {"a smaller projector",
         [](Rig& r) {
             r.display.w = 1920;
             r.lc.OnConnectionResult(0);
         },
         [](Rig& r) { r.lc.OnStationInformation(Info(1024, 768)); },
         {"prompt askres", "mode 1024x768", "add tray"}},
        {"a refused password",
         [](Rig& r) { r.lc.OnConnectionResult(0); },
         [](Rig& r) { r.lc.OnPasswordRejected(); },
         {"prompt badpsw", "sheet password"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        // Two sheets, as a failed first attempt and a refused password each bring the sheet back;
        // the cases that do not need the second leave it unused.
        r.ui.sheets = {Sheet("10.0.0.5"), Sheet("10.0.0.5")};
        r.ui.answers = {Answer::Yes};
        r.ui.reconnect = {Answer::Cancel};
        ASSERT_TRUE(r.lc.Open());
        c.before(r);
        r.log.events.clear();
        r.ui.insideConnectionEvent = true;
        c.event(r);
        r.ui.insideConnectionEvent = false;
        EXPECT_EQ(0, r.ui.modalInsideConnectionEvent);
        for (const char* e : c.after)
            EXPECT_FALSE(r.log.Has(e)) << e << " before the event was over";
        r.Pass();
        // Keeps only the entries named in after, in the order they were logged. The comparison
        // thus fails on a wrong order, a missing entry or one that came twice, and ignores the
        // rest of the log.
        std::vector<std::string> seen;
        for (const std::string& e : r.log.events)
            for (const char* wanted : c.after)
                if (e == wanted)
                    seen.push_back(e);
        EXPECT_EQ(std::vector<std::string>(c.after.begin(), c.after.end()), seen);
    }
    // The probe's decisions on the window, the quality and the frame rate are made at once; what the program says
    // about them comes after the question, answered Yes or No.
    for (const Answer answer : {Answer::Yes, Answer::No}) {
        Rig r;
        // The hook runs after the question has been dealt with, whichever way it was answered,
        // which is why its entry has to be the last one in the log.
        r.lc.afterStationInformation = [&r] { r.log.Add("information handled"); };
        r.ui.sheets = {Sheet("10.0.0.5")};
        ASSERT_TRUE(r.lc.Open());
        r.lc.OnConnectionResult(0);
        r.clock.now += 200;
        r.log.events.clear();
        r.lc.OnStationInformation(Info(1024, 768));
        EXPECT_EQ(4, r.workers.sendWindow);
        EXPECT_EQ(35, r.workers.quality);
        EXPECT_FALSE(r.lc.Running());
        EXPECT_TRUE(r.log.events.empty());
        r.ui.answers = {answer};
        r.Pass();
        EXPECT_EQ(answer == Answer::Yes, r.lc.Running());
        ASSERT_FALSE(r.log.events.empty());
        EXPECT_EQ("prompt littleslow", r.log.events.front());
        EXPECT_EQ("information handled", r.log.events.back());
    }
}

// A capture stop waits on timers, never on the clock: the close question's Yes returns at once, the workers are
// told after a second and waited for every 100 ms, timer steps meanwhile do nothing, and the program ends after.
TEST(ConnectionLifecycle, ACaptureStopWaitsForTheWorkersOnTimers) {
    Rig r;
    r.ToCapturing();
    r.workers.captureBusy = true;
    r.ui.answers = {Answer::Yes};
    // The close request must return without moving time. A wait inside it would hang the real
    // window, so the wait is left to timed calls and Stopping() tells that it is under way.
    const int64_t asked = r.clock.now;
    r.lc.CloseRequest();
    EXPECT_EQ(asked, r.clock.now);
    EXPECT_FALSE(r.lc.Running());
    EXPECT_TRUE(r.lc.Stopping());
    r.Pass(0); // the program ends: nothing in flight is waited for
    EXPECT_TRUE(r.log.Has("screen 2"));
    // The workers stay busy for a while: steps and a second close request change nothing meanwhile.
    r.conn.lastAck = r.clock.now - 5000;
    for (int i = 0; i < 5; ++i) {
        r.Pass(ConnectionLifecycle::kIdlePollMs);
        r.lc.TimerStep();
        r.lc.CloseRequest();
    }
    EXPECT_FALSE(r.log.Has("end"));
    EXPECT_FALSE(r.log.Has("delete tray"));
    EXPECT_EQ(1, r.log.Count("prompt closewar"));
    EXPECT_EQ(1, r.log.Count("screen 1"));
    r.workers.captureBusy = false;
    r.Pass(ConnectionLifecycle::kIdlePollMs);
    EXPECT_FALSE(r.lc.Stopping());
    EXPECT_TRUE(r.log.Has("delete tray"));
    EXPECT_TRUE(r.log.Has("end"));
    EXPECT_EQ("close", r.log.events.back());
}

// "Connect Now" waits for the capture to be idle on a timer too, and only then connects again.
TEST(ConnectionLifecycle, ConnectNowWaitsForTheCaptureOnATimer) {
    Rig r;
    r.ToCapturing();
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Ok};
    r.workers.captureBusy = true;
    r.lc.TimerStep();
    // Ten polls pass with the capture busy. The user has already chosen to connect, yet nothing
    // may be renewed, since the old capture could still be at work on the connection.
    r.Pass(10 * ConnectionLifecycle::kIdlePollMs);
    EXPECT_TRUE(r.log.Has("reconnect dialog"));
    EXPECT_FALSE(r.log.Has("renew"));
    EXPECT_FALSE(r.lc.Running());
    r.workers.captureBusy = false;
    r.Pass(ConnectionLifecycle::kIdlePollMs);
    EXPECT_TRUE(r.log.Has("renew"));
    EXPECT_EQ("connect 10.0.0.5:9779", r.log.events.back());
}

// The discovery question is answered later: until then nothing more happens, and the prompt opens with its answer.
TEST(ConnectionLifecycle, TheBusyQuestionsAnswerOpensThePromptWhenItComes) {
    Rig r;
    r.conn.answerLater = true;
    r.conn.busy = 1;
    r.ui.sheets = {Sheet("10.0.0.5")};
    ASSERT_TRUE(r.lc.Open());
    r.lc.OnConnectionResult(0);
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Cancel};
    r.ui.answers = {Answer::Yes};
    r.lc.TimerStep();
    for (int i = 0; i < 3; ++i) {
        r.Pass(1000);
        r.lc.TimerStep();
    }
    // The three further timer steps must not ask again while the first question is open.
    EXPECT_EQ(1, r.conn.asked);
    EXPECT_FALSE(r.log.Has("reconnect dialog"));
    ASSERT_EQ(1u, r.conn.answers.size());
    // Plays the late answer. It comes outside Pass, and the dialog opens from the queued calls
    // that the next line runs.
    r.conn.answers[0]();
    r.Pass();
    ASSERT_EQ(1u, r.ui.reasons.size());
    EXPECT_EQ("The station at 10.0.0.5, port 9779 has no free place: it has as many presenters as it takes.",
              r.ui.reasons[0]);
    EXPECT_EQ(r.ui.reasons[0], r.ui.statuses.back());
    EXPECT_TRUE(r.log.Has("end"));
}

TEST(ConnectionLifecycle, TheOperatorsEndOrRefusalStopsPresentingForGoodAndSaysSo) {
    struct Case {
        // 1 is the notice that the operator ended the presentation, 2 that the operator refused
        // it. Both lead down the same path and differ in the text shown.
        uint16_t notice;
        const char* text;
    } cases[] = {
        {1, "The station's operator ended your presentation."},
        {2, "The station's operator did not let your presentation be shown."},
    };
    for (const Case& c : cases) {
        Rig r;
        r.ToCapturing();
        r.conn.connected = true;
        r.lc.OnStationNotice(c.notice);
        r.conn.connected = false;
        r.lc.OnConnectionLost(); // the station closes right after its notice
        r.ui.sheets = {};        // the sheet that comes back is cancelled: the window stays, without a connection
        r.log.events.clear();
        // Half a minute of timer steps: nothing connects by itself.
        for (int s = 0; s < 30; ++s) {
            r.lc.TimerStep();
            r.Pass(1000);
        }
        // The log was cleared after the notice, so this covers the whole half minute. The same
        // loss without a notice would have opened the reconnect dialog.
        EXPECT_EQ(0, r.log.Count("connect")) << c.notice;
        EXPECT_FALSE(r.log.Has("reconnect dialog")) << c.notice;
        EXPECT_TRUE(r.log.Has("prompt operatorended")) << c.notice;
        EXPECT_EQ(c.text, r.ui.prompts.back()) << c.notice;
        EXPECT_EQ(c.text, r.ui.statuses.back()) << c.notice;
        EXPECT_TRUE(r.log.Has("show window")) << c.notice;
        EXPECT_TRUE(r.log.Has("sheet")) << c.notice;
        // A cancelled sheet does not end the program here; EndedByOperator stays true as the
        // record of why there is no connection.
        EXPECT_FALSE(r.log.Has("end")) << c.notice;
        EXPECT_FALSE(r.lc.Running()) << c.notice;
        EXPECT_TRUE(r.lc.EndedByOperator()) << c.notice;
    }
}

TEST(ConnectionLifecycle, TheOperatorsEndHoldsWhicheverWayTheCloseComes) {
    using Event = void (ConnectionLifecycle::*)();
    for (const Event close : {&ConnectionLifecycle::OnConnectionBroken, &ConnectionLifecycle::OnConnectionLost}) {
        Rig r;
        r.ToCapturing();
        r.lc.OnStationNotice(1);
        r.conn.connected = false;
        (r.lc.*close)();
        (r.lc.*close)(); // told twice: handled once
        r.lc.TimerStep();
        r.Pass(ConnectionLifecycle::kStopSettleMs + ConnectionLifecycle::kIdlePollMs);
        EXPECT_EQ(1, r.log.Count("prompt operatorended"));
        EXPECT_FALSE(r.log.Has("reconnect dialog"));
    }
}

TEST(ConnectionLifecycle, ALossWithoutTheOperatorsNoticeStillOffersToReconnect) {
    Rig r;
    r.ToCapturing();
    // Only notices 1 and 2 make a following loss final. After these three the loss is treated like
    // any other and the reconnect dialog opens.
    r.lc.OnStationNotice(77); // unknown: changes nothing
    r.lc.OnStationNotice(3);  // waiting, then shown: not an end either
    r.lc.OnStationNotice(4);
    r.conn.connected = false;
    r.lc.OnConnectionLost();
    r.lc.TimerStep();
    r.Pass();
    EXPECT_TRUE(r.log.Has("reconnect dialog"));
    EXPECT_FALSE(r.log.Has("prompt operatorended"));
}

TEST(ConnectionLifecycle, WhileTheOperatorHoldsThePictureTheStatusLineSaysItWaits) {
    Rig r;
    r.ToCapturing();
    r.conn.connected = true;
    r.lc.OnStationNotice(3);
    EXPECT_EQ("Waiting for the station's operator to show your presentation ...", r.ui.statuses.back());
    r.lc.OnStationNotice(4);
    EXPECT_EQ("Presenting to 10.0.0.5", r.ui.statuses.back());
    // Held before capture started (the notice came before the station's information): the status waits too.
    Rig early;
    // Built step by step and not with ToCapturing, because the notice has to arrive between the
    // connection result and the station's information. The start of capture must not overwrite the
    // waiting text with "Presenting to".
    early.ui.sheets.push_back(Sheet("10.0.0.5"));
    ASSERT_TRUE(early.lc.Open());
    early.lc.OnConnectionResult(0);
    early.lc.OnStationNotice(3);
    early.lc.OnStationInformation(Info(1024, 768));
    early.Pass();
    EXPECT_TRUE(early.lc.Running());
    EXPECT_EQ("Waiting for the station's operator to show your presentation ...", early.ui.statuses.back());
}

TEST(ConnectionLifecycle, AStationThatFallsSilentIsLostWithinFiveSeconds) {
    Rig r;
    r.ToCapturing();
    r.conn.connected = true;
    const int64_t heard = r.clock.now;
    r.conn.lastHeard = heard;
    // Exactly the limit is still allowed and one millisecond more is a loss, which closes the
    // connection and sets state 2 within the same timer step.
    r.clock.now = heard + ConnectionLifecycle::kSilenceLostMs;
    r.lc.TimerStep();
    EXPECT_EQ(0, r.lc.ReconnectState()) << "a keep-alive a second is due; this much silence is no loss yet";
    r.clock.now = heard + ConnectionLifecycle::kSilenceLostMs + 1;
    r.lc.TimerStep();
    EXPECT_EQ(2, r.lc.ReconnectState());
    EXPECT_TRUE(r.log.Has("close"));
    r.lc.TimerStep();
    r.Pass();
    ASSERT_FALSE(r.ui.reasons.empty());
    EXPECT_EQ("The station at 10.0.0.5, port 9779 stopped answering.", r.ui.reasons.front());
    // A station that does not keep its presenters informed (0: unknown) is never judged by its silence.
    Rig plain;
    plain.ToCapturing();
    plain.conn.connected = true;
    plain.clock.now += 60000;
    plain.lc.TimerStep();
    EXPECT_EQ(0, plain.lc.ReconnectState());
}

TEST(ConnectionLifecycle, ThePasswordChecksTimeIsNotTakenForTheLinks) {
    // The first answer waits for the station's hash check; only the second probe's answer times the link.
    Rig r;
    r.ui.sheets.push_back(Sheet("10.0.0.5", true));
    ASSERT_TRUE(r.lc.Open());
    r.lc.OnConnectionResult(0);
    // 71 ms as a link time would halve the send window to 6. Here it includes the password check,
    // so the lifecycle must not use it and sends another probe.
    r.clock.now += 71;
    r.lc.OnStationInformation(Info(1024, 768));
    EXPECT_FALSE(r.lc.Running());
    ASSERT_EQ(3u, r.conn.sent.size());
    EXPECT_EQ(wire::kBandwidthProbe, r.conn.sent.back().first) << "a second probe, once access is granted";
    r.clock.now += 1;
    r.lc.OnStationInformation(Info(1024, 768));
    r.Pass();
    EXPECT_TRUE(r.lc.Running());
    // Measured from the second probe, sent at the first answer: 1 ms, and so the settings of a
    // fast link.
    EXPECT_EQ(1, r.lc.ProbeTime());
    EXPECT_EQ(12, r.workers.sendWindow);
    EXPECT_EQ(95, r.workers.quality);
    // A station that never answers the second probe: the first answer decides after the connect timeout.
    Rig once;
    once.ui.sheets.push_back(Sheet("10.0.0.5", true));
    ASSERT_TRUE(once.lc.Open());
    once.lc.OnConnectionResult(0);
    once.clock.now += 71;
    once.lc.OnStationInformation(Info(1024, 768));
    // The second answer does not come, so the lifecycle falls back on the first one once the
    // timeout is over. ProbeTime stays at 71 and the window becomes 6, which is slower than the
    // link may be but lets the presentation start.
    once.Pass(ConnectionLifecycle::kConnectTimeoutMs);
    EXPECT_TRUE(once.lc.Running());
    EXPECT_EQ(71, once.lc.ProbeTime());
    EXPECT_EQ(6, once.workers.sendWindow);
    // Without a password the first answer is the link's.
    Rig open;
    open.ToCapturing(71);
    EXPECT_EQ(6, open.workers.sendWindow);
    EXPECT_EQ(1, std::count_if(open.conn.sent.begin(), open.conn.sent.end(),
                               [](const auto& m) { return m.first == wire::kBandwidthProbe; }));
}

TEST(ConnectionLifecycle, TheReconnectDialogSaysConnectionClosedOnlyAfterAPresentation) {
    // Never reached the station (it closed before answering, as a full one does).
    Rig never;
    never.ui.sheets.push_back(Sheet("10.0.0.5"));
    ASSERT_TRUE(never.lc.Open());
    never.lc.OnConnectionResult(0);
    // Set after the connection was made, which is early enough: the fake reads it when the
    // lifecycle asks, and that happens after the loss.
    never.conn.busy = 1;
    never.conn.connected = false;
    never.lc.OnConnectionLost();
    never.lc.TimerStep();
    never.Pass();
    ASSERT_EQ(1u, never.ui.headings.size());
    EXPECT_EQ("Not connected.", never.ui.headings.back());
    EXPECT_EQ("The station at 10.0.0.5, port 9779 has no free place: it has as many presenters as it takes.",
              never.ui.reasons.front());
    Rig after;
    after.ToCapturing();
    // Here the capture had been running, so the heading may speak of a closed connection. The
    // empty reconnect queue lets the dialog return Cancel.
    after.lc.OnConnectionLost();
    after.conn.connected = false;
    after.lc.TimerStep();
    after.Pass();
    ASSERT_EQ(1u, after.ui.headings.size());
    EXPECT_EQ("Connection closed.", after.ui.headings.back());
}

TEST(ConnectionLifecycle, TheStatusLineNamesTheStationsDescriptionAlsoAfterConnectAndReconnects) {
    Rig r;
    r.conn.description = "Room 101";
    r.ToCapturing(); // as --connect does: the sheet asked no discovery question
    // The sheet of ToCapturing brings no description, so the lifecycle asks the station itself, by
    // its address. The reconnection below must reuse that answer.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.5"}), r.conn.describedAsked);
    EXPECT_EQ("Presenting to Room 101 (10.0.0.5)", r.ui.statuses.back());
    r.lc.OnConnectionLost();
    r.conn.connected = false;
    r.ui.reconnect = {Answer::Ok};
    r.lc.TimerStep();
    r.Pass();
    r.lc.OnConnectionResult(0);
    r.lc.OnStationInformation(Info(1024, 768));
    r.Pass();
    EXPECT_EQ("Presenting to Room 101 (10.0.0.5)", r.ui.statuses.back());
    EXPECT_EQ(1u, r.conn.describedAsked.size()) << "known since the first answer";
    // The sheet's own discovery answer is used as it is.
    Rig sheet;
    SheetResult s = Sheet("10.0.0.7");
    // A description that came with the sheet makes the question unnecessary, so the list of asked
    // addresses has to stay empty.
    s.stationDescription = "Hall";
    sheet.ui.sheets.push_back(s);
    ASSERT_TRUE(sheet.lc.Open());
    sheet.lc.OnConnectionResult(0);
    sheet.lc.OnStationInformation(Info(1024, 768));
    sheet.Pass();
    EXPECT_TRUE(sheet.conn.describedAsked.empty());
    EXPECT_EQ("Presenting to Hall (10.0.0.7)", sheet.ui.statuses.back());
}

TEST(ConnectionLifecycle, ExitEndsAsSoonAsTheWorkersAreIdle) {
    Rig r;
    r.ToCapturing();
    r.ui.answers = {Answer::Yes};
    r.lc.CloseRequest();
    // One poll interval is all the time given, without kStopSettleMs. The tests that leave the
    // program running use Settle, which allows for both.
    r.Pass(ConnectionLifecycle::kIdlePollMs);
    EXPECT_TRUE(r.log.Has("end")) << "no settling time for frames that nobody will see";
}

} // namespace
