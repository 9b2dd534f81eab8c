// CScrThread without a display: an in-memory desktop, an encoder that makes frames of chosen sizes, a connection
// that records what it is given, and a clock that moves only when the thread sleeps or the encoder "works". The
// frame rules (send window, key frames, pause, no connection, oversized frames, statistics, size changes, failed
// grabs) and the pacing arithmetic; with a screen that announces its changes, when grabs happen (at a change, at
// the frame-rate cap, once a second on a still screen).

#include "presenter/CScrThread.h"
#include "presenter/CapturePacing.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool WaitFor(const std::function<bool()>& done) {
    return testsupport::PollFor(done, 5000, 1);
}

// Both readings share one counter, which moves in SleepMs and in FakeEncoder::Encode, so elapsed
// times are exact sums whatever the speed of the machine. It is atomic, and the sleep list has a
// mutex, because the worker changes them while a test may read.
class FakeClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override { return now.load(); }
    uint32_t SystemMs() override { return now.load(); }
    void SleepMs(int ms) override {
        {
            std::lock_guard<std::mutex> lock(m);
            // The request is kept as given, before the clamp below, so a zero or negative sleep
            // would show up in the list too.
            sleeps.push_back(ms);
        }
        // Without the clamp a sleep of -1 would convert to 4294967295 and throw the clock far
        // ahead.
        now += uint32_t(ms > 0 ? ms : 0);
        std::this_thread::yield();
    }
    std::vector<int> Sleeps() {
        std::lock_guard<std::mutex> lock(m);
        return sleeps;
    }
    std::atomic<uint32_t> now{5000};
    std::mutex m;
    std::vector<int> sleeps;
};

// A desktop in memory; its size can change and grabs can be made to fail.
class FakeScreen final : public CaptureSource {
public:
    bool DesktopSize(int& w, int& h) override {
        w = width.load();
        h = height.load();
        return true;
    }
    bool BuildSurfaces(int w, int) override {
        // Room for 128 rows. GrabRows writes rows * builtWidth pixels without a check, so a caller
        // may ask for at most 128 rows at a time.
        band.assign(size_t(w) * 128, CPixel{});
        // GrabRows works with this width and not the live one, so a test that changes width cannot
        // push writes past the band before the surfaces are built again.
        builtWidth = w;
        return true;
    }
    CPixel* GrabRows(int top, int rows) override {
        if (failGrabs.load()) {
            // Counting the failures lets a test wait until grabs have really failed, not just
            // until the flag is set.
            ++failedGrabs;
            return nullptr;
        }
        // A pixel depends on its column, its desktop row and the shade, with the first two
        // wrapping at 256. Nothing depends on time, so an unchanged screen gives equal rows in
        // each grab.
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < builtWidth; ++x)
                band[size_t(r) * builtWidth + x] = CPixel{uint8_t(x), uint8_t(top + r), uint8_t(shade.load()), 0};
        // The caller gets the band itself, so the next grab overwrites what this pointer shows.
        return band.data();
    }
    bool PointerPosition(int&, int&) override { return false; }
    CursorImage QueryCursor() override { return {}; }
    int ProcessorCount() override { return processors; }

    std::atomic<int> width{320};
    std::atomic<int> height{200};
    std::atomic<int> shade{0};
    std::atomic<int> failGrabs{0};
    std::atomic<int> failedGrabs{0};
    int processors = 1;
    std::vector<CPixel> band;
    int builtWidth = 0;
};

// The worker hands over parameters and change map first, then calls Encode, which stores a copy of
// both with the picture's size; a test can so see what went into each frame. The mutex covers the
// lists, not params and changeMap, which hold the last values set.
class FakeEncoder final : public FrameEncoder {
public:
    struct Encoded {
        int keyFrame;
        int quality;
        int halfSize;
        int edgeThreshold;
        uint32_t width, height;
        std::vector<uint8_t> changeMap;
    };
    int Prepare() override { return 1; }
    void SetParameters(const scv2::EncoderParameters& values) override { params = values; }
    void SetChangeMap(const uint8_t* map, size_t rows) override { changeMap.assign(map, map + rows); }
    int Encode(CTPImage& picture, scv2::EncodedFrame& out) override {
        // This is the "work" that the pacing measures. The clock pointer must be set by now; the
        // fixture does that in its constructor.
        clock->now += uint32_t(workMs);
        std::lock_guard<std::mutex> lock(m);
        // Recorded before the failure check, so a failed encode is in the list too and its indices
        // count attempts, not frames sent.
        encoded.push_back({params.keyFrame, params.quality, params.halfSize, params.edgeThreshold, picture.Width(),
                           picture.Height(), changeMap});
        if (failNext) {
            failNext = false;
            return 0;
        }
        // Scripted lengths are used up from the front, one for each successful encode; after the
        // last one each frame has 1000 bytes.
        size_t length = 1000;
        if (!lengths.empty()) {
            length = lengths.front();
            lengths.erase(lengths.begin());
        }
        out.bytes.reset(new uint8_t[length]());
        out.length = length;
        return 1;
    }
    void Reset() override {
        std::lock_guard<std::mutex> lock(m);
        // The thread id is kept so that a test can tell on which thread the encoder was reset.
        resets.push_back(std::this_thread::get_id());
    }
    std::vector<Encoded> Encodes() {
        std::lock_guard<std::mutex> lock(m);
        return encoded;
    }
    size_t ResetCount() {
        std::lock_guard<std::mutex> lock(m);
        return resets.size();
    }

    FakeClock* clock = nullptr;
    int workMs = 0;
    scv2::EncoderParameters params;
    std::vector<uint8_t> changeMap;
    std::mutex m;
    std::vector<Encoded> encoded;
    std::vector<size_t> lengths;
    bool failNext = false;
    std::vector<std::thread::id> resets;
};

class RecordingSink final : public FrameSink {
public:
    int IsConnected() const override { return connected.load(); }
    int SendFrame(uint16_t type, const uint8_t*, uint32_t length) override {
        {
            std::lock_guard<std::mutex> lock(m);
            types.push_back(type);
            lengths.push_back(length);
        }
        const uint32_t now = ++sent - acknowledged.load();
        for (uint32_t seen = mostInFlight.load(); now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
        }
        if (onSend)
            onSend();
        return 1;
    }
    uint32_t FramesInFlight() const override { return sent.load() - acknowledged.load(); }
    std::vector<int> Types() {
        std::lock_guard<std::mutex> lock(m);
        return types;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return types.size();
    }
    std::atomic<int> connected{1};
    std::atomic<uint32_t> sent{0}, acknowledged{0};
    std::atomic<uint32_t> mostInFlight{0}; // the most frames unacknowledged at once
    std::function<void()> onSend;
    std::mutex m;
    std::vector<int> types;
    std::vector<uint32_t> lengths;
};

// The running and paused flags are atomic because tests flip them while the worker is reading
// them. The sink pointer is set once, before the start.
class FakeHost final : public CaptureHost {
public:
    int CaptureRunning() override { return running.load(); }
    int CapturePaused() override { return paused.load(); }
    FrameSink* CurrentConnection() override { return sink; }
    void PostStatusText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m);
        texts.push_back(text);
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m);
        return texts;
    }
    std::atomic<int> running{1};
    std::atomic<int> paused{0};
    FrameSink* sink = nullptr;
    std::mutex m;
    std::vector<std::string> texts;
};

class CaptureThreadTest : public ::testing::Test {
protected:
    CaptureThreadTest() {
        encoder.clock = &clock;
        host.sink = &sink;
    }
    void Start(int sendWindow) {
        thread.SetSendWindow(sendWindow);
        ASSERT_EQ(thread.StartThread(), 1);
        thread.PostThreadMessage(CScrThread::kStartCommand);
    }
    // The station's side: one frame acknowledged, as the connection does it (counted, then a tick).
    void Acknowledge() {
        ++sink.acknowledged;
        thread.PostThreadMessage(CScrThread::kTickCommand);
    }
    // Every frame is acknowledged at once.
    void AcknowledgeEveryFrame() {
        sink.onSend = [this] { Acknowledge(); };
    }
    void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    FakeClock clock;
    FakeScreen screen;
    FakeEncoder encoder;
    RecordingSink sink;
    FakeHost host;
    // Declared last, so it is built after the fakes it refers to and destroyed before them.
    CScrThread thread{screen, encoder, host, clock};
};

TEST(CapturePacingTest, FactorsIntervalsAndSleeps) {
    using namespace capture_pacing;
    struct {
        int load, processors, factor;
    } factors[] = {{60, 1, 66}, {60, 2, 0}, {30, 1, 233}, {30, 4, 0}, {100, 1, 0}, {50, 0, 100}, {0, 4, 9900}};
    for (const auto& f : factors)
        EXPECT_EQ(PacingFactor(f.load, f.processors), f.factor) << f.load << "% x " << f.processors;
    // Whole milliseconds, 1000 / rate rounded down; a rate of 0 gives the same interval as a rate
    // of 1.
    EXPECT_EQ(FrameInterval(12), 83);
    EXPECT_EQ(FrameInterval(25), 40);
    EXPECT_EQ(FrameInterval(0), 1000);
    struct {
        int interval, factor, dt, sleep;
    } sleeps[] = {{83, 66, 20, 63}, {83, 319, 20, 63}, {83, 320, 20, 64}, {83, 66, 90, 59}, {83, 0, 90, 0}};
    for (const auto& s : sleeps)
        EXPECT_EQ(SleepAfterCycle(s.interval, s.factor, s.dt), s.sleep) << s.factor << " " << s.dt;
}

TEST_F(CaptureThreadTest, StartComputesPacingAndResetsTheStartParametersOnly) {
    thread.SetMaxCpuLoad(60);
    thread.SetFrameRate(12);
    ASSERT_EQ(thread.StartThread(), 1);
    EXPECT_EQ(thread.PacingFactor(), 66);
    EXPECT_EQ(thread.FrameInterval(), 83);
    const scv2::EncoderParameters expected{
        .codingType = 6, .photo = 1, .quality = 95, .halfSize = 0, .keyFrame = 1, .edgeThreshold = 110, .reserved = 0};
    EXPECT_EQ(thread.Parameters(), expected);

    // The probe's adaptations after the start stay until the next start; the frame rate waits for it.
    thread.SetQuality(45);
    thread.SetSendWindow(6);
    thread.SetFrameRate(8);
    EXPECT_EQ(thread.FrameInterval(), 83);
    ASSERT_EQ(thread.StartThread(), 1);
    EXPECT_EQ(thread.Quality(), 95);
    EXPECT_EQ(thread.SendWindow(), 6);
    EXPECT_EQ(thread.FrameInterval(), 125);
}

TEST_F(CaptureThreadTest, SendsNoMoreThanTheSendWindowUntilAnAcknowledgementArrives) {
    Start(4);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 4; }));
    Settle();
    EXPECT_EQ(sink.Types(), (std::vector<int>{3, 4, 4, 4}));
    Acknowledge(); // one more frame
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 5; }));
    Settle();
    EXPECT_EQ(sink.Count(), 5u);
    // The first frame of the process is complete: every block row marked.
    const auto encodes = encoder.Encodes();
    EXPECT_EQ(encodes[0].changeMap[0], 1);
    EXPECT_EQ(encodes[0].width, 320u);
    EXPECT_EQ(encodes[0].height, 208u);
}

// Restarts (the acknowledgement watchdog's start commands) add no frames to a full window, whatever its size; each
// asks for a key frame, which goes out once an acknowledgement frees a place.
TEST(CaptureThreadWindowTest, RestartsNeverPutMoreThanTheWindowInFlight) {
    for (const int window : {12, 6, 4, 2}) {
        SCOPED_TRACE("window " + std::to_string(window));
        FakeClock clock;
        FakeScreen screen;
        FakeEncoder encoder;
        encoder.clock = &clock;
        RecordingSink sink;
        FakeHost host;
        host.sink = &sink;
        CScrThread thread{screen, encoder, host, clock};
        thread.SetSendWindow(window);
        ASSERT_EQ(thread.StartThread(), 1);
        thread.PostThreadMessage(CScrThread::kStartCommand);
        ASSERT_TRUE(WaitFor([&] { return sink.Count() >= size_t(window); }));
        for (int restart = 0; restart < 5; ++restart)
            thread.PostThreadMessage(CScrThread::kStartCommand);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sink.Count(), size_t(window));
        // Two acknowledgements, two frames, the first of them the key frame the restarts asked for.
        for (int i = 0; i < 2; ++i) {
            ++sink.acknowledged;
            thread.PostThreadMessage(CScrThread::kTickCommand);
        }
        ASSERT_TRUE(WaitFor([&] { return sink.Count() >= size_t(window + 2); }));
        thread.PostThreadMessage(CScrThread::kStartCommand);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host.running = 0;
        EXPECT_EQ(sink.Count(), size_t(window + 2));
        EXPECT_EQ(sink.Types()[size_t(window)], 3);
        EXPECT_EQ(sink.mostInFlight.load(), uint32_t(window));
    }
}

TEST_F(CaptureThreadTest, ARestartReplacesLostTicksAndANewConnectionGetsAFullWindow) {
    Start(3);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    // Two acknowledgements that posted no tick (they came while capture was not running): the frames are no longer
    // in flight, and only the restart brings ticks for them.
    sink.acknowledged += 2;
    Settle();
    EXPECT_EQ(sink.Count(), 3u);
    thread.PostThreadMessage(CScrThread::kStartCommand);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 5; }));
    Settle();
    EXPECT_EQ(sink.Count(), 5u);
    EXPECT_EQ(sink.mostInFlight.load(), 3u);
    // The connection is replaced while the window is full: the new one starts with nothing in flight.
    host.running = 0;
    ASSERT_TRUE(WaitFor([&] { return thread.CaptureBusy() == 0 && thread.TicksQueued() == 0; }));
    sink.sent = 0;
    sink.acknowledged = 0;
    host.running = 1;
    ASSERT_EQ(thread.StartThread(), 1);
    thread.PostThreadMessage(CScrThread::kStartCommand);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 8; }));
    Settle();
    EXPECT_EQ(sink.Count(), 8u);
    EXPECT_EQ(sink.Types()[5], 3);
}

// Ticks beyond what the window holds (acknowledgements of frames never sent, a hostile station's) send nothing
// when the window is full, and die out instead of circulating while paused.
TEST_F(CaptureThreadTest, SurplusTicksSendNothingAndDieOut) {
    Start(2);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 2; }));
    for (int i = 0; i < 50; ++i)
        thread.PostThreadMessage(CScrThread::kTickCommand);
    ASSERT_TRUE(WaitFor([&] { return thread.TicksQueued() == 0; }));
    Settle();
    EXPECT_EQ(sink.Count(), 2u);
    // Paused with the window free: its two ticks keep going, and 50 more shrink back to them.
    host.paused = 1;
    sink.acknowledged = 2;
    for (int i = 0; i < 52; ++i)
        thread.PostThreadMessage(CScrThread::kTickCommand);
    ASSERT_TRUE(WaitFor([&] { return thread.TicksQueued() <= 2; }));
    Settle();
    EXPECT_LE(thread.TicksQueued(), 2);
    EXPECT_EQ(sink.Count(), 2u);
    host.paused = 0;
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 4; }));
    Settle();
    host.running = 0;
    EXPECT_EQ(sink.Count(), 4u);
    EXPECT_EQ(sink.mostInFlight.load(), 2u);
}

TEST_F(CaptureThreadTest, EveryHundredthFrameAfterAStartIsFollowedByAKeyFrame) {
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 205; }));
    host.running = 0;
    // More than 205 frames may have gone out by now, so the loop looks at the first 205 only: key
    // frames at indices 0, 100 and 200, that is frames 1, 101 and 201.
    const auto types = sink.Types();
    for (size_t i = 0; i < 205; ++i)
        EXPECT_EQ(types[i], i % 100 == 0 ? 3 : 4) << "frame " << i + 1;
}

TEST_F(CaptureThreadTest, PausedTicksComeOneIntervalApartSendNothingAndResumeWithAKeyFrame) {
    AcknowledgeEveryFrame();
    host.paused = 1;
    thread.SetFrameRate(12);
    Start(1);
    // Nothing is sent, so no acknowledgement posts a tick; ten sleeps show that a paused thread
    // keeps its own ticks going.
    ASSERT_TRUE(WaitFor([&] { return clock.Sleeps().size() >= 10; }));
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_TRUE(encoder.Encodes().empty());
    for (int ms : clock.Sleeps())
        EXPECT_EQ(ms, 83);
    host.paused = 0;
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    host.running = 0;
    EXPECT_EQ(sink.Types()[0], 3);
    EXPECT_EQ(sink.Types()[1], 4);
}

TEST_F(CaptureThreadTest, WithoutAConnectionFramesAreEncodedNotSentAndTheTicksStop) {
    sink.connected = 0;
    Start(3);
    ASSERT_TRUE(WaitFor([&] { return encoder.Encodes().size() >= 3; }));
    Settle();
    // One encode for each of the three ticks that the start command began. Without a send no
    // acknowledgement comes back, and the thread posts no further tick itself.
    EXPECT_EQ(encoder.Encodes().size(), 3u);
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_TRUE(host.Texts().empty());
    // Back on a connection, the watchdog's start command brings a key frame.
    sink.connected = 1;
    thread.PostThreadMessage(CScrThread::kStartCommand);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    EXPECT_EQ(sink.Types()[0], 3);
}

TEST_F(CaptureThreadTest, AFrameOf700000BytesIsNotSentAndTheNextOneIsAKeyFrame) {
    // The limit is exclusive: 700000 bytes are held back, 699999 go out. The sink therefore sees
    // the third frame as its second.
    encoder.lengths = {1000, 700000, 699999};
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    host.running = 0;
    // Under this lock the vectors are read directly; Types() or Count() would try to take the same
    // mutex again.
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.lengths[0], 1000u);
    EXPECT_EQ(sink.lengths[1], 699999u); // the unsent frame kept the cycle going by itself
    EXPECT_EQ(sink.types[1], 3);
    EXPECT_EQ(sink.types[2], 4);
}

// A screen whose frames stay too large must still reach the station: each unsent frame steps the detail down
// (lower edge threshold, then half size as well) until frames fit; the periodic key frame tries full detail again.
TEST_F(CaptureThreadTest, FramesTooLargeToSendStepTheDetailDownUntilTheyFitAndTheKeyFrameTriesFullDetailAgain) {
    encoder.lengths = {1000, 800000, 750000, 5000, 5000};
    encoder.lengths.resize(100, 1000); // up to the hundredth frame; the one after it is tried at full detail
    encoder.lengths.push_back(900000);
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return encoder.Encodes().size() >= 104; }));
    host.running = 0;
    const auto e = encoder.Encodes();
    struct Expected {
        size_t index;
        int keyFrame, edgeThreshold, halfSize;
    };
    const Expected table[] = {
        {0, 1, 110, 0},   // sent
        {1, 0, 110, 0},   // 800000: not sent
        {2, 1, 30, 0},    // 750000: not sent
        {3, 1, 30, 1},    // half size: sent as a key frame
        {4, 0, 30, 1},    // and the frames after it follow at half size
        {99, 0, 30, 1},   // the hundredth frame ends the step-down
        {100, 1, 110, 0}, // full detail again, 900000: not sent
        {101, 1, 30, 0},
    };
    for (const Expected& x : table) {
        SCOPED_TRACE("encode " + std::to_string(x.index));
        EXPECT_EQ(e[x.index].keyFrame, x.keyFrame);
        EXPECT_EQ(e[x.index].edgeThreshold, x.edgeThreshold);
        EXPECT_EQ(e[x.index].halfSize, x.halfSize);
    }
    EXPECT_EQ(thread.Parameters().edgeThreshold, 110); // the settings themselves are left alone
    EXPECT_EQ(thread.Parameters().halfSize, 0);
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.lengths[1], 5000u);
    EXPECT_EQ(sink.types[1], 3);
    for (uint32_t length : sink.lengths)
        EXPECT_LT(length, CScrThread::kMaxFrameBytes);
}

TEST_F(CaptureThreadTest, AFailedEncodeSendsNothingAndIsFollowedByAKeyFrame) {
    AcknowledgeEveryFrame();
    // Set before the start, while no worker is running that could read it.
    encoder.failNext = true;
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 2; }));
    host.running = 0;
    const auto encodes = encoder.Encodes();
    EXPECT_EQ(encodes[0].keyFrame, 1);
    // The failed key frame never reached the station, so the next attempt has to be one as well.
    // With a window of 1 and no acknowledgement, this second encode also shows that the thread
    // goes on by itself.
    EXPECT_EQ(encodes[1].keyFrame, 1);
    EXPECT_EQ(sink.Types()[0], 3);
    EXPECT_GT(thread.FramesEncoded(), 0);
}

// A stopped capture's queued ticks end at once, without a sleep: a stop, and the program's end after it, waits for
// none of them.
TEST_F(CaptureThreadTest, WithoutTheRunningFlagATickEndsAtOnce) {
    host.running = 0;
    Start(2);
    ASSERT_TRUE(WaitFor([&] { return thread.TicksQueued() == 0 && thread.CaptureBusy() == 0; }));
    Settle();
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_TRUE(encoder.Encodes().empty());
    EXPECT_EQ(thread.CaptureBusy(), 0);
}

TEST_F(CaptureThreadTest, CyclesSleepByFrameRateAndCpuBudget) {
    encoder.workMs = 20;
    thread.SetFrameRate(12);
    thread.SetMaxCpuLoad(30); // factor 233 on one processor: 20 ms of work, 46 ms of rest... but 63 by rate
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return clock.Sleeps().size() >= 3; }));
    host.running = 0;
    EXPECT_EQ(clock.Sleeps()[0], 63);
    thread.SetMaxCpuLoad(10); // factor 900: the budget wins, 180 ms
    host.running = 1;
    // The start computes the pacing factor, so the new load has to be set before it.
    ASSERT_EQ(thread.StartThread(), 1);
    const size_t before = clock.Sleeps().size();
    thread.PostThreadMessage(CScrThread::kStartCommand);
    ASSERT_TRUE(WaitFor([&] { return clock.Sleeps().size() >= before + 2; }));
    host.running = 0;
    // The entry at index before may still come from a cycle that was under way during the change,
    // so the one after it is checked: 20 * 900 / 100 = 180, more than the 63 left of the interval.
    EXPECT_EQ(clock.Sleeps()[before + 1], 180);
}

TEST_F(CaptureThreadTest, ReportsFramesPerSecondEveryTwentyTicks) {
    encoder.workMs = 10;
    encoder.lengths.assign(40, 5000);
    AcknowledgeEveryFrame();
    clock.now = 0;
    thread.SetFrameRate(25);
    thread.SetMaxCpuLoad(100);
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return host.Texts().size() >= 2; }));
    host.running = 0;
    // Each tick: 10 ms of encoding, then 30 ms of sleep to make the 40 ms interval. The first period measures
    // from the start of the process clock, before which the first tick's sleep has not yet happened.
    const auto texts = host.Texts();
    char expected[128];
    std::snprintf(expected, sizeof expected, "Orvane Client\r\nFPS=%.1f, Bandwidth=%.1f Kbps", 20000.0 / 770,
                  100000 * 8.192 / 770);
    EXPECT_EQ(texts[0], expected);
    std::snprintf(expected, sizeof expected, "Orvane Client\r\nFPS=%.1f, Bandwidth=%.1f Kbps", 20000.0 / 800,
                  100000 * 8.192 / 800);
    EXPECT_EQ(texts[1], expected);
}

TEST_F(CaptureThreadTest, ForceKeyFrameResetsTheEncoderOnTheWorker) {
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    const size_t resetsBefore = encoder.ResetCount();
    const size_t sentBefore = sink.Count();
    thread.ForceKeyFrame();
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= sentBefore + 3; }));
    host.running = 0;
    EXPECT_GT(encoder.ResetCount(), resetsBefore);
    {
        std::lock_guard<std::mutex> lock(encoder.m);
        // This covers the resets made at the start as well: none may run on the test's thread,
        // although ForceKeyFrame is called from it.
        for (const auto& id : encoder.resets)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    const auto types = sink.Types();
    bool keyAfterForce = false;
    // A frame may already be on its way when the key frame is asked for, so either of the next two
    // may be the key frame.
    for (size_t i = sentBefore; i < sentBefore + 2; ++i)
        keyAfterForce = keyAfterForce || types[i] == 3;
    EXPECT_TRUE(keyAfterForce);
}

TEST_F(CaptureThreadTest, ASizeChangeSendsAKeyFrameOfTheNewSize) {
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    screen.width = 200;
    screen.height = 100;
    ASSERT_TRUE(WaitFor([&] {
        const auto e = encoder.Encodes();
        return !e.empty() && e.back().width == 200;
    }));
    host.running = 0;
    const auto encodes = encoder.Encodes();
    size_t first = 0;
    // The wait above has seen a frame of width 200, so the loop ends. Three frames of the old size
    // went out before, so first - 1 is a valid index.
    while (encodes[first].width != 200)
        ++first;
    EXPECT_EQ(encodes[first].keyFrame, 1);
    // 100 rows round up to 7 * 16 = 112; the width stays 200, although that is not a multiple of
    // 16.
    EXPECT_EQ(encodes[first].height, 112u);
    EXPECT_EQ(encodes[first].changeMap[0], 1);
    EXPECT_EQ(encodes[first - 1].width, 320u);
}

TEST_F(CaptureThreadTest, AFailedGrabEncodesNothingAndTheNextGrabRefreshesEverything) {
    AcknowledgeEveryFrame();
    Start(1);
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    screen.failGrabs = 1;
    // A frame grabbed before the flag was set may still be encoding. By the second failed grab it
    // is finished, so the count taken next can no longer grow by it.
    ASSERT_TRUE(WaitFor([&] { return screen.failedGrabs >= 2; }));
    const size_t encodedDuring = encoder.Encodes().size();
    // Failed grabs keep the ticks going without encoding anything.
    ASSERT_TRUE(WaitFor([&] { return screen.failedGrabs >= 6; }));
    EXPECT_EQ(encoder.Encodes().size(), encodedDuring);
    screen.failGrabs = 0;
    ASSERT_TRUE(WaitFor([&] { return encoder.Encodes().size() >= encodedDuring + 2; }));
    host.running = 0;
    const auto encodes = encoder.Encodes();
    // The first frame after the failures marks every block row again.
    const auto& refreshed = encodes[encodedDuring];
    // 208 rows are 13 blocks of 16, one byte of the map for each.
    for (int r = 0; r < 13; ++r)
        EXPECT_EQ(refreshed.changeMap[size_t(r)], 1) << r;
}

// A desktop that says when it changes: the test gives the moments of the changes, a wait for one moves the clock
// on to the next change (or by the whole timeout when none comes), and every grab's moment is recorded.
class AnnouncingScreen final : public CaptureSource {
public:
    explicit AnnouncingScreen(FakeClock& clock) : m_clock(clock) {}
    bool DesktopSize(int& w, int& h) override {
        w = 64;
        h = 32;
        return true;
    }
    bool BuildSurfaces(int w, int) override {
        m_band.assign(size_t(w) * 128, CPixel{});
        return true;
    }
    void BeginFrame(int) override {
        std::lock_guard<std::mutex> lock(m);
        m_seenUpTo = m_clock.now.load();
        grabs.push_back(m_seenUpTo);
    }
    CPixel* GrabRows(int, int) override { return m_band.data(); }
    bool PointerPosition(int&, int&) override { return false; }
    CursorImage QueryCursor() override { return {}; }
    int ProcessorCount() override { return 1; }
    bool NoticesChanges() override { return true; }
    bool WaitForChange(int timeoutMs) override {
        std::lock_guard<std::mutex> lock(m);
        ++waits;
        const uint32_t now = m_clock.now.load();
        for (const uint32_t c : changes)
            if (c > m_seenUpTo && c <= now + uint32_t(timeoutMs)) {
                m_clock.now = std::max(now, c);
                return true;
            }
        m_clock.now = now + uint32_t(timeoutMs);
        return false;
    }
    std::vector<uint32_t> Grabs() {
        std::lock_guard<std::mutex> lock(m);
        return grabs;
    }

    std::vector<uint32_t> changes; // set before the thread starts
    std::mutex m;
    std::vector<uint32_t> grabs;
    int waits = 0;

private:
    FakeClock& m_clock;
    uint32_t m_seenUpTo = 0;
    std::vector<CPixel> m_band;
};

std::vector<uint32_t> Every(uint32_t first, uint32_t last, uint32_t step) {
    std::vector<uint32_t> v;
    for (uint32_t t = first; t <= last; t += step)
        v.push_back(t);
    return v;
}

TEST(CaptureOnChangeTest, GrabsAtAChangeAtTheRateCapAndOnceASecondOnAStillScreen) {
    // The clock starts at 5000; the first grab is the key frame of the start, at once.
    struct Case {
        const char* name;
        int frameRate;
        int workMs;
        std::vector<uint32_t> changes;
        std::vector<uint32_t> grabs; // the first ones expected
    } cases[] = {
        {"still screen: a frame a second", 25, 0, {}, {5000, 6000, 7000, 8000}},
        {"a change on a still screen is grabbed when it happens", 25, 0, {7300}, {5000, 6000, 7000, 7300, 8300}},
        {"changes every millisecond: the 25 frames/s cap holds",
         25,
         10,
         Every(5001, 9000, 1),
         {5000, 5040, 5080, 5120, 5160}},
        {"the same at 60 frames/s", 60, 4, Every(5001, 9000, 1), {5000, 5016, 5032, 5048}},
        {"a change during the sleep after a grab waits for the rest of the interval",
         25,
         0,
         {5020, 5090},
         {5000, 5040, 5090, 6090}},
        {"at 12 frames/s a change after the interval is grabbed when it happens", 12, 0, {5100}, {5000, 5100, 6100}},
        {"at 1 frame/s a change waits for the rest of the second", 1, 0, {5500}, {5000, 6000, 7000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        AnnouncingScreen screen(clock);
        screen.changes = c.changes;
        FakeEncoder encoder;
        encoder.clock = &clock;
        encoder.workMs = c.workMs;
        RecordingSink sink;
        FakeHost host;
        host.sink = &sink;
        CScrThread thread(screen, encoder, host, clock);
        sink.onSend = [&] {
            ++sink.acknowledged;
            thread.PostThreadMessage(CScrThread::kTickCommand);
        };
        thread.SetFrameRate(c.frameRate);
        thread.SetMaxCpuLoad(100);
        thread.SetSendWindow(1);
        ASSERT_EQ(thread.StartThread(), 1);
        thread.PostThreadMessage(CScrThread::kStartCommand);
        ASSERT_TRUE(WaitFor([&] { return screen.Grabs().size() >= c.grabs.size(); }));
        host.running = 0;
        std::vector<uint32_t> grabs = screen.Grabs();
        grabs.resize(c.grabs.size());
        EXPECT_EQ(grabs, c.grabs);
        // Every grab was sent: a frame at least once a second.
        ASSERT_TRUE(WaitFor([&] { return thread.CaptureBusy() == 0; }));
        EXPECT_GE(sink.Count(), c.grabs.size());
    }
}

TEST(CaptureOnChangeTest, AClearedRunningFlagEndsTheWaitWithinASliceAndGrabsNothing) {
    FakeClock clock;
    AnnouncingScreen screen(clock);
    FakeEncoder encoder;
    encoder.clock = &clock;
    RecordingSink sink;
    FakeHost host;
    host.sink = &sink;
    CScrThread thread(screen, encoder, host, clock);
    thread.SetFrameRate(1);
    thread.SetSendWindow(1);
    sink.onSend = [&] {
        ++sink.acknowledged;
        thread.PostThreadMessage(CScrThread::kTickCommand);
    };
    ASSERT_EQ(thread.StartThread(), 1);
    thread.PostThreadMessage(CScrThread::kStartCommand);
    ASSERT_TRUE(WaitFor([&] { return screen.Grabs().size() >= 2; }));
    host.running = 0;
    ASSERT_TRUE(WaitFor([&] { return thread.CaptureBusy() == 0; }));
    const size_t grabs = screen.Grabs().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(screen.Grabs().size(), grabs);
}

} // namespace
