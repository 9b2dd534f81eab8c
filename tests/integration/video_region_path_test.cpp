// Video regions from the capture thread to the station's decoder, in one process: a desktop of flat "text" colours
// with a panning photograph in a window, captured by the capture thread with the real SCV2 and H.264 encoders, the
// messages decoded in their order by the station's channel decoder. With a station that takes regions, the photo
// goes as H.264 (close by PSNR: the SCV2 frames carry only a flat fill there) and everything around it stays exact;
// with an older station (no video regions announced) only SCV2 frames go, as before.

#include "common/codec/VideoRegionMessage.h"
#include "common/net/WireProtocol.h"
#include "platform/openh264/OpenH264RegionCoder.h"
#include "presenter/CScrThread.h"
#include "station/ScreenFrameDecoder.h"
#include "tests/support/PhotoPicture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kVideoX = 256, kVideoY = 128, kVideoW = 640, kVideoH = 384;

// Colours RGB 5-6-5 keeps as they are, so the SCV2 coding of the start parameters returns them exactly.
CPixel TextColour(int x, int y) {
    const bool ink = (x / 3 + y / 5) % 7 == 0 && y % 16 < 12;
    return ink ? CPixel{0x18, 0x20, 0xF8, 0} : CPixel{0xF8, 0xFC, 0xF8, 0};
}

// The desktop: text everywhere, the photo window panning by 4 pixels a grab. Each grab's picture is kept.
class DesktopWithVideo final : public CaptureSource {
public:
    DesktopWithVideo() {
        m_photo.Create(kVideoW + 400, kVideoH);
        testsupport::RenderPhoto(m_photo, 5);
    }
    bool DesktopSize(int& w, int& h) override {
        w = kW;
        h = kH;
        return true;
    }
    bool BuildSurfaces(int w, int) override {
        m_band.assign(size_t(w) * 128, CPixel{});
        return true;
    }
    void BeginFrame(int) override {
        std::lock_guard<std::mutex> lock(m);
        const int shift = (grabs * 4) % 400;
        ++grabs;
        std::vector<CPixel> frame(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                frame[size_t(y) * kW + x] =
                    x >= kVideoX && x < kVideoX + kVideoW && y >= kVideoY && y < kVideoY + kVideoH
                        ? m_photo.GetPixel2(x - kVideoX + shift, y - kVideoY)
                        : TextColour(x, y);
        frames.push_back(std::move(frame));
    }
    CPixel* GrabRows(int top, int rows) override {
        std::lock_guard<std::mutex> lock(m);
        std::copy_n(frames.back().begin() + ptrdiff_t(top) * kW, size_t(rows) * kW, m_band.begin());
        return m_band.data();
    }
    bool PointerPosition(int&, int&) override { return false; }
    CursorImage QueryCursor() override { return {}; }
    int ProcessorCount() override { return 2; }

    std::mutex m;
    int grabs = 0;
    std::vector<std::vector<CPixel>> frames;

private:
    CTPImage m_photo;
    std::vector<CPixel> m_band;
};

// A connection the station acknowledges at once, recording every message in order.
class RecordingStation final : public FrameSink {
public:
    struct Message {
        uint16_t type;
        std::vector<uint8_t> bytes;
    };
    explicit RecordingStation(bool regions) : m_regions(regions) {}
    int IsConnected() const override { return 1; }
    int SendFrame(uint16_t type, const uint8_t* bytes, uint32_t length) override {
        Record(type, bytes, length);
        if (thread)
            thread->PostThreadMessage(CScrThread::kTickCommand);
        return 1;
    }
    uint32_t FramesInFlight() const override { return 0; }
    bool TakesVideoRegions() const override { return m_regions; }
    int SendRegionMessage(uint16_t type, const uint8_t* bytes, uint32_t length) override {
        Record(type, bytes, length);
        return 1;
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m);
        return messages;
    }
    size_t Frames() {
        std::lock_guard<std::mutex> lock(m);
        return frames;
    }
    CScrThread* thread = nullptr;

private:
    void Record(uint16_t type, const uint8_t* bytes, uint32_t length) {
        std::lock_guard<std::mutex> lock(m);
        messages.push_back({type, std::vector<uint8_t>(bytes, bytes + length)});
        frames += type == wire::kKeyFrame || type == wire::kDeltaFrame;
    }
    bool m_regions;
    std::mutex m;
    std::vector<Message> messages;
    size_t frames = 0;
};

class Host final : public CaptureHost {
public:
    int CaptureRunning() override { return running.load(); }
    int CapturePaused() override { return 0; }
    FrameSink* CurrentConnection() override { return sink; }
    void PostStatusText(const std::string&) override {}
    std::atomic<int> running{1};
    FrameSink* sink = nullptr;
};

struct Outcome {
    std::vector<RecordingStation::Message> messages;
    std::vector<CPixel> lastGrab;
    CTPImage shown;
    int regionPictures = 0;
    int regionsDrawn = 0;
};

void Present(bool stationTakesRegions, size_t frames, Outcome& out) {
    DesktopWithVideo desktop;
    ScreenFrameEncoder encoder;
    Host host;
    RecordingStation station(stationTakesRegions);
    host.sink = &station;
    {
        CScrThread thread(desktop, encoder, host);
        station.thread = &thread;
        thread.SetRegionEncoder(std::make_unique<OpenH264RegionEncoder>());
        thread.SetFrameRate(25);
        thread.SetMaxCpuLoad(100);
        thread.SetSendWindow(1);
        EXPECT_EQ(thread.StartThread(), 1);
        thread.PostThreadMessage(CScrThread::kStartCommand);
        EXPECT_TRUE(testsupport::PollFor([&] { return station.Frames() >= frames; }, 60000));
        host.running = 0;
    }
    out.messages = station.Messages();
    out.lastGrab = desktop.frames.back();

    // The station's decoder, message after message, into one picture that holds the last frame.
    ScreenFrameDecoder decoder;
    bool first = true;
    for (const auto& m : out.messages) {
        const std::vector<uint8_t>* rows = nullptr;
        if (m.type == wire::kKeyFrame || m.type == wire::kDeltaFrame) {
            EXPECT_NE(decoder.DecodeKept(m.bytes.data(), uint32_t(m.bytes.size()), out.shown, !first, &rows), 0);
            first = false;
        } else {
            out.regionPictures += m.type == video_region::kRegionPicture;
            out.regionsDrawn +=
                decoder.DecodeRegion(m.type, m.bytes.data(), uint32_t(m.bytes.size()), out.shown, &rows);
        }
    }
}

bool InVideo(int x, int y) {
    return x >= kVideoX && x < kVideoX + kVideoW && y >= kVideoY && y < kVideoY + kVideoH;
}

double VideoPsnr(const Outcome& o) {
    double sum = 0;
    size_t n = 0;
    for (int y = kVideoY; y < kVideoY + kVideoH; ++y)
        for (int x = kVideoX; x < kVideoX + kVideoW; ++x) {
            const CPixel a = o.lastGrab[size_t(y) * kW + x], b = o.shown.GetPixel2(x, y);
            for (const int d : {a.red - b.red, a.green - b.green, a.blue - b.blue})
                sum += double(d) * d;
            n += 3;
        }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

int WrongOutside(const Outcome& o) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (!InVideo(x, y) && !(o.shown.GetPixel2(x, y) == o.lastGrab[size_t(y) * kW + x]))
                ++wrong;
    return wrong;
}

TEST(VideoRegionPathTest, APlayingVideoGoesAsH264BesideExactScv2AndTheRegionFollowsTheWindow) {
    Outcome o;
    Present(true, 40, o);
    ASSERT_FALSE(o.messages.empty());
    EXPECT_GT(o.regionPictures, 20);
    // Region pictures are kept for the frame after them, never drawn on their own.
    EXPECT_EQ(o.regionsDrawn, 0);
    // The first region picture starts its stream and covers the window's tiles (64-pixel aligned: the window's).
    for (const auto& m : o.messages)
        if (m.type == video_region::kRegionPicture) {
            video_region::RegionPicture p;
            ASSERT_TRUE(video_region::ParseRegionPicture(m.bytes.data(), m.bytes.size(), &p));
            EXPECT_TRUE(p.streamStart);
            EXPECT_EQ(p.rect, (video_region::Rect{kVideoX, kVideoY, kVideoW, kVideoH}));
            break;
        }
    ASSERT_EQ(o.shown.Width(), uint32_t(kW));
    EXPECT_EQ(WrongOutside(o), 0);
    EXPECT_GT(VideoPsnr(o), 30.0);
}

TEST(VideoRegionPathTest, AStationWithoutVideoRegionsGetsScv2Alone) {
    Outcome o;
    Present(false, 12, o);
    for (const auto& m : o.messages)
        EXPECT_TRUE(m.type == wire::kKeyFrame || m.type == wire::kDeltaFrame) << m.type;
    EXPECT_EQ(o.regionPictures, 0);
    EXPECT_EQ(WrongOutside(o), 0);
}

} // namespace
