// Capture on change against a real X server (Xvfb): the DAMAGE events of what a client draws wake the waiting
// capture, an unchanged screen wakes nothing, damage outside the grabbed rectangle does not count, a grab reads only
// the damaged bands; and the capture thread with the real encoder grabs a change at once, leaves a still screen
// alone but for one frame a second, and holds the frame-rate cap while the screen keeps changing.

#include "common/capture/BandGrabber.h"
#include "platform/x11/XcbCaptureSource.h"
#include "presenter/CScrThread.h"
#include "tests/support/TestClocks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XDrawing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::ManualClock;
using testsupport::XDrawing;
using testsupport::XvfbServer;

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class DamageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.ok()) << "Xvfb did not start";
        m_draw = std::make_unique<XDrawing>(m_xvfb.display());
        ASSERT_TRUE(m_draw->ok());
        std::string error;
        m_source = XcbCaptureSource::Open(m_xvfb.display().c_str(), &error);
        ASSERT_TRUE(m_source) << error;
        ASSERT_TRUE(m_source->HasDamage());
        ASSERT_TRUE(m_source->NoticesChanges());
        m_draw->Fill(0, 0, 1920, 1080, 0x204060);
        m_draw->MovePointer(1900, 5);
    }

    XvfbServer m_xvfb{1920, 1080};
    std::unique_ptr<XDrawing> m_draw;
    std::unique_ptr<XcbCaptureSource> m_source;
};

TEST_F(DamageFixture, DrawingWakesTheWaitAndTheGrabReadsOnlyTheDamagedBands) {
    ManualClock clock;
    BandGrabber grabber(*m_source, clock);
    ASSERT_TRUE(grabber.Build());
    EXPECT_TRUE(m_source->WaitForChange(0)); // nothing grabbed yet
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    clock.now += 100;
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed); // what the first grab's drawing left

    // Still: the wait runs out.
    const auto still = Clock::now();
    EXPECT_FALSE(m_source->WaitForChange(300));
    EXPECT_GE(MsSince(still), 250);
    EXPECT_FALSE(grabber.PointerMoved());

    // Rows 300-319 of band 2 change: the wait ends long before its timeout.
    m_draw->Fill(100, 300, 50, 20, 0xFF0000);
    const auto drawn = Clock::now();
    EXPECT_TRUE(m_source->WaitForChange(5000));
    EXPECT_LT(MsSince(drawn), 2500);
    clock.now += 100;
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    const DamageRows* rows = m_source->FrameDamage();
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->AnyInRows(300, 20));
    EXPECT_FALSE(rows->AnyInRows(0, 300));
    EXPECT_FALSE(rows->AnyInRows(320, 760));
    // Band 2 and the pointer's band 0.
    EXPECT_EQ(grabber.LastBandsRead(), 2);
    for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
        EXPECT_EQ(grabber.ChangeMap()[i] != 0, i >= 16 && i < 24) << "block row " << i;
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(120, 310).red, 0xFF);
    EXPECT_FALSE(m_source->WaitForChange(100));

    // A window of another client counts as drawing on the root window.
    m_draw->OpenWindowWithSolidCursor(600, 700, 200, 100, 0x00FF00, 8, 0, 0, 0xFFFF);
    EXPECT_TRUE(m_source->WaitForChange(5000));

    // The pointer is not damage, but the grabber sees that it moved.
    clock.now += 100;
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    m_draw->MovePointer(1000, 500);
    EXPECT_TRUE(grabber.PointerMoved());
}

TEST_F(DamageFixture, DamageOutsideTheGrabbedRectangleIsNoChange) {
    ASSERT_TRUE(m_source->BuildSurfacesAt(0, 0, 960, 540));
    // Twice: the damage of the set-up's drawing may be announced after the first frame took it out.
    for (int frame = 0; frame < 2; ++frame) {
        m_source->BeginFrame(128);
        for (int top = 0; top < 540; top += 128)
            ASSERT_NE(m_source->GrabRows(top, std::min(128, 540 - top)), nullptr);
    }
    EXPECT_FALSE(m_source->WaitForChange(200));
    m_draw->Fill(1500, 800, 100, 100, 0xFFFFFF);
    EXPECT_FALSE(m_source->WaitForChange(300));
    m_draw->Fill(959, 539, 10, 10, 0xFFFFFF); // one pixel of it inside
    EXPECT_TRUE(m_source->WaitForChange(5000));
}

// The real encoder, noting when each frame was encoded and which block rows it was told had changed.
class TimedEncoder final : public FrameEncoder {
public:
    struct Encoded {
        Clock::time_point at;
        std::vector<uint8_t> changeMap;
    };
    int Prepare() override { return m_real.Prepare(); }
    void SetParameters(const scv2::EncoderParameters& p) override { m_real.SetParameters(p); }
    void SetChangeMap(const uint8_t* map, size_t rows) override {
        m_map.assign(map, map + rows);
        m_real.SetChangeMap(map, rows);
    }
    int Encode(CTPImage& picture, scv2::EncodedFrame& out) override {
        {
            std::lock_guard<std::mutex> lock(m);
            encoded.push_back({Clock::now(), m_map});
        }
        return m_real.Encode(picture, out);
    }
    void Reset() override { m_real.Reset(); }
    std::vector<Encoded> Encodes() {
        std::lock_guard<std::mutex> lock(m);
        return encoded;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m);
        return encoded.size();
    }

    std::mutex m;
    std::vector<Encoded> encoded;

private:
    ScreenFrameEncoder m_real;
    std::vector<uint8_t> m_map;
};

// A connection the station acknowledges at once.
class AcknowledgingSink final : public FrameSink {
public:
    int IsConnected() const override { return 1; }
    int SendFrame(uint16_t, const uint8_t*, uint32_t) override {
        ++sent;
        if (thread)
            thread->PostThreadMessage(CScrThread::kTickCommand);
        return 1;
    }
    uint32_t FramesInFlight() const override { return 0; }
    std::atomic<int> sent{0};
    CScrThread* thread = nullptr;
};

class RunningHost final : public CaptureHost {
public:
    int CaptureRunning() override { return running.load(); }
    int CapturePaused() override { return 0; }
    FrameSink* CurrentConnection() override { return sink; }
    void PostStatusText(const std::string&) override {}
    std::atomic<int> running{1};
    FrameSink* sink = nullptr;
};

class CaptureOnChangeThreadTest : public DamageFixture {
protected:
    void StartCapture(int frameRate) {
        m_host.sink = &m_sink;
        m_thread = std::make_unique<CScrThread>(*m_source, m_encoder, m_host);
        m_sink.thread = m_thread.get();
        m_thread->SetFrameRate(frameRate);
        m_thread->SetMaxCpuLoad(100);
        m_thread->SetSendWindow(1);
        ASSERT_EQ(m_thread->StartThread(), 1);
        m_thread->PostThreadMessage(CScrThread::kStartCommand);
    }
    void TearDown() override {
        m_host.running = 0;
        m_thread.reset();
    }

    TimedEncoder m_encoder;
    AcknowledgingSink m_sink;
    RunningHost m_host;
    std::unique_ptr<CScrThread> m_thread;
};

TEST_F(CaptureOnChangeThreadTest, AStillScreenSendsAFrameASecondAndAChangeIsGrabbedAtOnce) {
    StartCapture(25);
    ASSERT_TRUE(testsupport::PollFor([&] { return m_encoder.Count() >= 1; }, 5000));
    // Once the start's frames are out, a still screen makes one frame a second: about two in 2 s, where grabbing
    // every tick would make 50.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t before = m_encoder.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const size_t still = m_encoder.Count() - before;
    EXPECT_GE(still, 1u);
    EXPECT_LE(still, 3u);

    // Right after a still screen's frame, so the next one would be a second away: the change is grabbed now.
    const size_t seen = m_encoder.Count();
    ASSERT_TRUE(testsupport::PollFor([&] { return m_encoder.Count() > seen; }, 3000, 1));
    m_draw->Fill(300, 500, 40, 8, 0xFFFF00);
    const auto drawn = Clock::now();
    ASSERT_TRUE(testsupport::PollFor(
        [&] {
            const auto encodes = m_encoder.Encodes();
            return encodes.back().at > drawn && encodes.back().changeMap[500 / 16] != 0;
        },
        5000, 1));
    EXPECT_LT(MsSince(drawn), 500);
}

TEST_F(CaptureOnChangeThreadTest, AScreenThatKeepsChangingIsGrabbedAtTheFrameRateCap) {
    StartCapture(25);
    ASSERT_TRUE(testsupport::PollFor([&] { return m_encoder.Count() >= 1; }, 5000));
    const auto start = Clock::now();
    const size_t before = m_encoder.Count();
    for (int i = 0; MsSince(start) < 1000; ++i) {
        m_draw->Fill((i * 37) % 1800, (i * 53) % 1000, 60, 40, 0x010101u * uint32_t(i % 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const size_t frames = m_encoder.Count() - before;
    const auto encodes = m_encoder.Encodes();
    // The sleep after each cycle allows at most 25 grabs a second (one more for the cycle in hand at the start).
    EXPECT_LE(frames, 26u);
    // Far more than a still screen's one a second: every interval found a change waiting.
    EXPECT_GE(frames, 8u);
    // Cycles start 40 ms apart; the encodes within them move by the grab's own time, a few milliseconds.
    for (size_t i = before + 1; i < encodes.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(encodes[i].at - encodes[i - 1].at).count(), 25)
            << "frame " << i;
}

} // namespace
