// The station as a native Wayland client on a headless sway (run inside tests/support/wayland/wayland-session):
// it learns the output's size, shows its tray-less window where the desktop has no notification area, covers the
// output full screen while a presenter on loopback presents, and what sway shows (taken with grim) is what the
// project's decoder makes of the frames sent.
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "common/net/WireProtocol.h"
#include "tests/support/PaintedFrames.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"
#include "tests/support/wayland/SwayScreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using testsupport::ChildProcess;
using testsupport::EncodeFrame;
using testsupport::Paint;
using testsupport::PollFor;
using testsupport::Psnr;
using testsupport::Rect;
using testsupport::SwayView;
using testsupport::SwayViews;
using testsupport::TempDir;
using testsupport::WirePeer;

namespace {

// Rows at the top of the picture that the presenter's label may cover.
constexpr int kLabelRows = 40;

struct OutputSize {
    int width = 0, height = 0;
};

OutputSize SessionOutputSize() {
    OutputSize s;
    const char* size = std::getenv("ORVANE_WL_SIZE");
    if (size)
        std::sscanf(size, "%dx%d", &s.width, &s.height);
    return s;
}

// A desktop-like picture: a gradient, a flat window with stripes of text, a photo-like patch.
uint32_t Desktop(int x, int y, int width, int height, int shift) {
    const int wx = x - shift;
    if (wx > 80 && wx < 420 && y > 100 && y < 380)
        return (y < 130) ? 0x2050A0 : ((x / 8 + y / 12) % 7 == 0 ? 0x202020 : 0xF0F0F0);
    if (x > width / 2 && x < width - 60 && y > height / 2 && y < height - 40)
        return uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x * y / 64) & 0xFF) << 8 | uint32_t(y & 0xFF);
    return uint32_t(x * 255 / width) << 16 | uint32_t(y * 255 / height) << 8 | 0x80;
}

std::vector<uint8_t> Encode(scv2::ScreenEncoder& encoder, int width, int height, int shift, bool key) {
    CTPImage picture;
    Paint(picture, width, height, [&](int x, int y) { return Desktop(x, y, width, height, shift); });
    return EncodeFrame(encoder, picture, key);
}

class StationOnSwayTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK") || !std::getenv("ORVANE_WL_SIZE"))
            GTEST_SKIP() << "not inside the test desktop: run through tests/support/wayland/wayland-session";
        m_output = SessionOutputSize();
        ASSERT_GT(m_output.width, 0);
    }

    // A station on any free ports; m_port is its TCP port once it has said so.
    ChildProcess StartStation() {
        const std::string log = m_dir.file("station-" + std::to_string(++m_stations) + ".log");
        ChildProcess station({testsupport::BinPath("OrvaneStation"), "--port", "0", "--discovery-port", "0"},
                             {"QT_QPA_PLATFORM=wayland", "XDG_CONFIG_HOME=" + m_dir.file("config"),
                              "XDG_CONFIG_DIRS=" + m_dir.file("xdg")},
                             log);
        testsupport::StationPorts ports;
        m_port = testsupport::WaitForStationPorts(log, ports, 15000, &station) ? ports.tcp : -1;
        return station;
    }

    std::vector<SwayView> StationViews(pid_t pid) {
        std::vector<SwayView> out;
        for (const SwayView& v : SwayViews())
            if (v.pid == pid)
                out.push_back(v);
        return out;
    }
    // The station's projection window, visible and covering the whole output.
    bool ProjectionCoversOutput(pid_t pid) {
        for (const SwayView& v : StationViews(pid))
            if (testsupport::IsProjectionWindow(v) && v.visible && v.x == 0 && v.y == 0 && v.width == m_output.width &&
                v.height == m_output.height)
                return true;
        return false;
    }
    std::string Describe(pid_t pid) {
        std::string all;
        for (const SwayView& v : StationViews(pid))
            all += "\n  '" + v.name + "' app_id '" + v.appId + "' " + v.shell + (v.fullscreen ? " fullscreen " : " ") +
                   std::to_string(v.width) + "x" + std::to_string(v.height) + (v.visible ? " visible" : "");
        return all.empty() ? " no window of the station" : all;
    }
    bool Screenshot(CTPImage& out) {
        const std::string path = m_dir.file("shot.ppm");
        return testsupport::GrimScreenshot(path, out);
    }

    // Connects a presenter, checks the station information, sends a key frame and a delta frame in which a window
    // moved, and gives what the project's decoder makes of both.
    void Present(WirePeer& presenter, CTPImage& reference) {
        ASSERT_TRUE(PollFor([&] { return presenter.Connect(m_port); }, 10000)) << "the station does not listen";
        wire::StationInformation info;
        ASSERT_TRUE(presenter.Handshake(info));
        EXPECT_EQ(m_output.width, int(info.width)) << "the station reports the output's size";
        EXPECT_EQ(m_output.height, int(info.height));
        scv2::ScreenEncoder encoder;
        scv2::ScreenDecoder decoder;
        for (int shift : {0, 150}) {
            const std::vector<uint8_t> frame = Encode(encoder, m_output.width, m_output.height, shift, shift == 0);
            ASSERT_TRUE(presenter.Send(shift == 0 ? wire::kKeyFrame : wire::kDeltaFrame, frame));
            ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), reference));
        }
        EXPECT_TRUE(PollFor([&] { return presenter.Acknowledgements() >= 2; }, 5000));
    }
    // The best PSNR of the output's screenshots against the reference within a few seconds.
    double ShownPsnr(const CTPImage& reference, const std::vector<Rect>& leaveOut) {
        double psnr = 0;
        CTPImage shot;
        PollFor(
            [&] {
                psnr = Screenshot(shot) ? Psnr(shot, reference, kLabelRows, leaveOut) : 0;
                return psnr > 40;
            },
            5000);
        if (psnr <= 40.0) // kept for a look with wayland-session --keep
            testsupport::RunCommand("cp '" + m_dir.file("shot.ppm") + "' \"$ORVANE_WL_STATE/station-shot.ppm\"");
        return psnr;
    }

    OutputSize m_output;
    TempDir m_dir;
    int m_port = -1;
    int m_stations = 0;
};

} // namespace

TEST_F(StationOnSwayTest, ProjectsThePresenterOverTheOutputAsTheDecoderMakesIt) {
    ChildProcess station = StartStation();
    WirePeer presenter;
    CTPImage reference;
    ASSERT_NO_FATAL_FAILURE(Present(presenter, reference));

    // Without a notification area the station shows its tray-less window; all its windows are native Wayland ones.
    EXPECT_TRUE(PollFor([&] { return StationViews(station.pid()).size() >= 2; }, 8000)) << Describe(station.pid());
    for (const SwayView& v : StationViews(station.pid()))
        EXPECT_EQ("xdg_shell", v.shell) << "'" << v.name << "' is not a native Wayland window";
    ASSERT_TRUE(PollFor([&] { return ProjectionCoversOutput(station.pid()); }, 8000))
        << "the projection window covers the output" << Describe(station.pid());

    // The picture, where no other window of the station (with room for a title bar) lies over it.
    std::vector<Rect> others;
    for (const SwayView& v : StationViews(station.pid()))
        if (v.width != m_output.width || v.height != m_output.height)
            others.push_back({v.x - 40, v.y - 40, v.x + v.width + 40, v.y + v.height + 40});
    EXPECT_GT(ShownPsnr(reference, others), 40.0)
        << "what sway shows differs from the decoded frames" << Describe(station.pid());

    // The presenter leaves: the projection window goes again.
    presenter.Close();
    EXPECT_TRUE(PollFor([&] { return !ProjectionCoversOutput(station.pid()); }, 3000)) << Describe(station.pid());
    EXPECT_TRUE(station.running());
}

// Full screen in the compositor's sense, so that nothing (the station's own tray-less window, a panel) lies over
// the projection.
TEST_F(StationOnSwayTest, ProjectionIsFullScreenAboveEveryOtherWindow) {
    ChildProcess station = StartStation();
    WirePeer presenter;
    CTPImage reference;
    ASSERT_NO_FATAL_FAILURE(Present(presenter, reference));
    ASSERT_TRUE(PollFor(
        [&] {
            for (const SwayView& v : StationViews(station.pid()))
                if (v.fullscreen && v.width == m_output.width && v.height == m_output.height)
                    return true;
            return false;
        },
        8000))
        << Describe(station.pid());
    EXPECT_GT(ShownPsnr(reference, {}), 40.0) << "something lies over the projection" << Describe(station.pid());
}

// The projection is opaque: a dark picture (a key frame, then a delta frame) shows as itself over a bright
// background, for each coding type given.
void ExpectOpaque(StationOnSwayTest& t, const std::vector<int>& codingTypes);

TEST_F(StationOnSwayTest, ProjectionIsOpaqueOverABrightBackground) {
    // Coding type 6 leaves the decoded pixels' top byte 0: the projection must not hand that on as alpha.
    ExpectOpaque(*this, {1, 2, 3, 4, 5, 6});
}

void ExpectOpaque(StationOnSwayTest& t, const std::vector<int>& codingTypes) {
    ASSERT_EQ(0, testsupport::RunCommand("swaymsg 'output HEADLESS-1 bg #FF00FF solid_color' >/dev/null"));
    ChildProcess station = t.StartStation();
    WirePeer presenter;
    ASSERT_TRUE(PollFor([&] { return presenter.Connect(t.m_port); }, 10000));
    ASSERT_TRUE(presenter.Handshake());
    const int w = t.m_output.width, h = t.m_output.height;
    for (int codingType : codingTypes) {
        SCOPED_TRACE("coding type " + std::to_string(codingType));
        scv2::ScreenEncoder encoder;
        for (int key : {1, 0}) {
            CTPImage dark;
            ASSERT_NO_FATAL_FAILURE(
                Paint(dark, w, h, [&](int x, int) { return key || x > 64 ? 0x202020u : 0x404040u; }));
            scv2::EncoderParameters p;
            p.codingType = codingType;
            p.quality = 95;
            p.keyFrame = key;
            const std::vector<uint8_t> frame = EncodeFrame(encoder, dark, p);
            ASSERT_FALSE(frame.empty());
            ASSERT_TRUE(presenter.Send(key ? wire::kKeyFrame : wire::kDeltaFrame, frame));
        }
        ASSERT_TRUE(PollFor([&] { return t.ProjectionCoversOutput(station.pid()); }, 8000))
            << t.Describe(station.pid());
        CPixel shown{};
        EXPECT_TRUE(PollFor(
            [&] {
                CTPImage shot;
                if (!t.Screenshot(shot))
                    return false;
                shown = shot.GetPixel2(w / 2, h - 20);
                return testsupport::Near(shown, 0x202020, 7);
            },
            3000))
            << "a dark grey picture (32/32/32) shows as " << int(shown.red) << "/" << int(shown.green) << "/"
            << int(shown.blue);
    }
    testsupport::RunCommand("swaymsg 'output HEADLESS-1 bg #000000 solid_color' >/dev/null");
}
