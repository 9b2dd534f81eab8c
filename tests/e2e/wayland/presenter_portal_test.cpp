// The whole system on the Wayland test desktop (run inside tests/support/wayland/wayland-session): the real
// presenter captures through the real portal front end and PipeWire (the tests' backend and video source standing
// in for the compositor), streams to the real station on loopback, and what sway shows of the station (grim) is the
// source's picture. A changed picture follows, the restore token spares a second start the question, and a screen
// cast the desktop ends sends the presenter back to its settings sheet with a message.
#include "common/image/CTPImage.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"
#include "tests/support/wayland/SwayScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::ChildProcess;
using testsupport::PollFor;
using testsupport::Psnr;
using testsupport::ReadFileText;
using testsupport::Rect;
using testsupport::SwayView;
using testsupport::SwayViews;
using testsupport::TempDir;

namespace {

// Rows at the top that the presenter's label may cover on the station.
constexpr int kLabelRows = 40;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

int CountLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// --- pictures ---------------------------------------------------------------------------------------------------

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb; // 0xRRGGBB

    bool WritePpm(const std::string& path) const {
        const std::string tmp = path + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f)
            return false;
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        for (uint32_t c : rgb) {
            const uint8_t p[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            std::fwrite(p, 1, 3, f);
        }
        std::fclose(f);
        return std::rename(tmp.c_str(), path.c_str()) == 0;
    }
};

// A desktop-like picture: a flat background, a row of colour bars, and a window with a title bar and text-like
// stripes at windowX. (Flat colours and text are what the codec keeps closely; gradients and photos it codes
// coarser, which would hide what this test looks for: the capture's pixels.)
Picture Desktop(int width, int height, int windowX) {
    static const uint32_t kBars[] = {0xC00000, 0x00B000, 0x0000C0, 0xC0C000, 0x00C0C0, 0xC000C0, 0xFFFFFF, 0x000000};
    Picture p{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t c = 0x3A6EA5;
            const int wx = x - windowX;
            if (wx >= 0 && wx < 340 && y > 100 && y < 380)
                c = (y < 130) ? 0x2050A0 : ((x / 8 + y / 12) % 7 == 0 ? 0x202020 : 0xF0F0F0);
            else if (y > height - 160 && y < height - 60)
                c = kBars[(x * 8 / width) % 8];
            p.rgb[size_t(y) * size_t(width) + size_t(x)] = c;
        }
    return p;
}

// The colours the wire carries, as the station shows them: the top 5 bits of red and blue, 6 of green.
void Reduced565(const Picture& p, CTPImage& out) {
    out.Create(uint32_t(p.width), uint32_t(p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint32_t c = p.rgb[size_t(y) * size_t(p.width) + size_t(x)];
            out.PutPixel(x, y, CPixel{uint8_t(c & 0xF8), uint8_t((c >> 8) & 0xFC), uint8_t((c >> 16) & 0xF8), 0});
        }
}

// The picture stretched to width x height by nearest neighbours, as the station draws a smaller picture.
Picture Stretched(const Picture& p, int width, int height) {
    Picture out{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.rgb[size_t(y) * size_t(width) + size_t(x)] =
                p.rgb[size_t(y * p.height / height) * size_t(p.width) + size_t(x * p.width / width)];
    return out;
}

// --- the system under test -----------------------------------------------------------------------------------------

class PresenterPortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("WAYLAND_DISPLAY").empty() || Env("ORVANE_WL_STATE").empty() || Env("ORVANE_WL_SIZE").empty())
            GTEST_SKIP() << "not inside the test desktop: run through tests/support/wayland/wayland-session";
        std::sscanf(Env("ORVANE_WL_SIZE").c_str(), "%dx%d", &m_width, &m_height);
        ASSERT_GT(m_width, 0);
        m_state = Env("ORVANE_WL_STATE");
        // The presenter's own window lives on another workspace, so that only the station shows on the output.
        ASSERT_EQ(0, testsupport::RunCommand(
                         "swaymsg 'for_window [app_id=\"OrvanePresenter\"] move container to workspace 2' >/dev/null"));
        m_picture = Desktop(m_width, m_height, 80);
        ASSERT_TRUE(m_picture.WritePpm(m_dir.file("screen.ppm")));
        ASSERT_TRUE(StartSource());
        const std::string stationLog = m_dir.file("station.log");
        m_station = ChildProcess({testsupport::BinPath("OrvaneStation"), "--port", "0", "--discovery-port", "0"},
                                 {"QT_QPA_PLATFORM=wayland", "XDG_CONFIG_HOME=" + m_dir.file("station-config"),
                                  "XDG_CONFIG_DIRS=" + m_dir.file("xdg")},
                                 stationLog);
        testsupport::StationPorts ports;
        ASSERT_TRUE(testsupport::WaitForStationPorts(stationLog, ports, 10000, &m_station))
            << "the station does not listen: " << ReadFileText(stationLog);
        m_port = ports.tcp;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("--- presenter's standard error:\n%s", ReadFileText(m_dir.file("presenter.err")).c_str());
            std::printf("--- backend's log:\n%s", ReadFileText(m_state + "/screencast.log").c_str());
            std::printf("--- source's log:\n%s", ReadFileText(m_dir.file("source.log")).c_str());
        }
    }

    bool StartSource(const std::string& options = "") {
        std::remove((m_state + "/node").c_str());
        m_source = ChildProcess({"/bin/sh", "-c",
                                 "exec '" + testsupport::BinPath("orvane-test-video-source") + "' " + options +
                                     " --picture '" + m_dir.file("screen.ppm") + "' --node-file '" + m_state +
                                     "/node' 2>>'" + m_dir.file("source.log") + "'"});
        return PollFor([&] { return !ReadFileText(m_state + "/node").empty(); }, 5000);
    }

    // The presenter, connecting at once, its standard error kept; its restore token lives in its own state folder.
    ChildProcess StartPresenter() {
        return ChildProcess({"/bin/sh", "-c",
                             "exec '" + testsupport::BinPath("OrvanePresenter") + "' --capture portal --server " +
                                 "127.0.0.1 --port " + std::to_string(m_port) + " --connect --verbose 2>>'" +
                                 m_dir.file("presenter.err") + "'"},
                            {"QT_QPA_PLATFORM=wayland", "XDG_CONFIG_HOME=" + m_dir.file("presenter-config"),
                             "XDG_STATE_HOME=" + m_dir.file("presenter-state")});
    }

    int Asked() { return CountLines(ReadFileText(m_state + "/screencast.log"), "start asked"); }
    int Restored() { return CountLines(ReadFileText(m_state + "/screencast.log"), "start restored"); }

    bool Screenshot(CTPImage& out) {
        const std::string path = m_dir.file("shot.ppm");
        return testsupport::GrimScreenshot(path, out);
    }
    // The station's windows other than the one covering the output (its tray-less window), with room for a border.
    std::vector<Rect> OtherStationWindows() {
        std::vector<Rect> out;
        for (const SwayView& v : SwayViews())
            if (v.pid == m_station.pid() && v.visible && (v.width != m_width || v.height != m_height))
                out.push_back({v.x - 40, v.y - 40, v.x + v.width + 40, v.y + v.height + 40});
        return out;
    }
    bool ProjectionShown() {
        for (const SwayView& v : SwayViews())
            if (v.pid == m_station.pid() && testsupport::IsProjectionWindow(v) && v.visible && v.width == m_width &&
                v.height == m_height)
                return true;
        return false;
    }
    // PSNR of what the output shows against the picture as the wire carries it (leaving out m_leaveOut too).
    double ShownPsnr(const Picture& p) {
        CTPImage shot, reference;
        Reduced565(p, reference);
        std::vector<Rect> leaveOut = OtherStationWindows();
        leaveOut.insert(leaveOut.end(), m_leaveOut.begin(), m_leaveOut.end());
        return Screenshot(shot) ? Psnr(shot, reference, kLabelRows, leaveOut) : 0;
    }
    bool Shows(const Picture& p, int timeoutMs, double* psnr = nullptr, double threshold = 30.0) {
        double last = 0;
        const bool ok = PollFor([&] { return (last = ShownPsnr(p)) >= threshold; }, timeoutMs);
        if (psnr)
            *psnr = last;
        if (!ok) // kept for a look with wayland-session --keep
            testsupport::RunCommand("cp '" + m_dir.file("shot.ppm") + "' '" + m_state + "/station-shot.ppm'");
        return ok;
    }

    TempDir m_dir;
    std::vector<Rect> m_leaveOut; // besides the label rows and the station's other windows, as a cursor's place
    std::string m_state;
    int m_width = 0, m_height = 0, m_port = 0;
    Picture m_picture;
    ChildProcess m_source;
    ChildProcess m_station;
};

} // namespace

TEST_F(PresenterPortalTest, PresentsThroughThePortalAsksOnceAndFollowsChanges) {
    {
        ChildProcess presenter = StartPresenter();
        double psnr = 0;
        EXPECT_TRUE(Shows(m_picture, 20000, &psnr))
            << "the station does not show the presenter's screen: PSNR " << psnr << " dB";
        std::printf("first picture: %.1f dB\n", psnr);
        EXPECT_EQ(1, Asked()) << "the first start asks the user once";

        // A changed picture (the window moved) follows; the best of three tries is timed.
        double best = 1e9;
        for (int windowX : {300, 520, 160}) {
            const Picture changed = Desktop(m_width, m_height, windowX);
            ASSERT_TRUE(changed.WritePpm(m_dir.file("screen.ppm")));
            const auto start = std::chrono::steady_clock::now();
            kill(m_source.pid(), SIGHUP);
            ASSERT_TRUE(Shows(changed, 10000, &psnr))
                << "the change at " << windowX << " does not reach the station: " << psnr << " dB";
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("a change reaches the station's screen in %.0f ms (best of three, screenshot included)\n",
                    best * 1000);
        EXPECT_LT(best, 1.0) << "a changed picture follows within a second";
        m_picture = Desktop(m_width, m_height, 160);
        EXPECT_TRUE(presenter.running());
    }
    // The presenter has gone: the projection with it.
    EXPECT_TRUE(PollFor([&] { return !ProjectionShown(); }, 5000));

    // A second start uses the restore token the first one kept: the portal asks nothing.
    ChildProcess again = StartPresenter();
    EXPECT_TRUE(Shows(m_picture, 20000)) << "the second start does not present";
    EXPECT_EQ(1, Asked()) << "the second start asked again";
    EXPECT_EQ(1, Restored());
}

// The screen cast ends from the desktop's side, either way it can: the presenter says why, goes back to its
// settings sheet (it keeps running, without a connection) and leaves the station.
TEST_F(PresenterPortalTest, AScreenCastEndedByTheDesktopSendsThePresenterBackToTheSheet) {
    struct Case {
        const char* what;
        std::function<void(pid_t source)> end;
    };
    const Case cases[] = {
        {"the stream ends", [](pid_t source) { kill(source, SIGUSR1); }},
        {"the desktop closes the session",
         [](pid_t) {
             testsupport::RunCommand("gdbus call --session --dest org.freedesktop.impl.portal.desktop.orvanetest "
                                     "--object-path /org/orvane/TestScreenCast "
                                     "--method org.orvane.TestScreenCast.CloseSessions >/dev/null");
         }},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) { // a fresh source, as the one before may have ended its stream
            m_source.stop();
            ASSERT_TRUE(StartSource());
        }
        first = false;
        std::remove(m_dir.file("presenter.err").c_str());
        ChildProcess presenter = StartPresenter();
        ASSERT_TRUE(Shows(m_picture, 20000)) << "the presenter does not present";

        c.end(m_source.pid());
        EXPECT_TRUE(PollFor(
            [&] { return ReadFileText(m_dir.file("presenter.err")).find("screen sharing ended") != std::string::npos; },
            5000))
            << "the presenter does not say that sharing ended";
        EXPECT_TRUE(PollFor([&] { return !ProjectionShown(); }, 5000)) << "the presenter stays on the station";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(presenter.running()) << "the presenter ended instead of going back to the sheet";
    }
}

// What the real presenter sends shows the same over any background: the projection's pixels are opaque on
// Wayland whatever the frames' fourth bytes hold (sway would add this background, 32, 48, 64, to every pixel).
TEST_F(PresenterPortalTest, ThePictureIsTheSameOverABrightBackground) {
    ASSERT_EQ(0, testsupport::RunCommand("swaymsg 'output HEADLESS-1 bg #203040 solid_color' >/dev/null"));
    ChildProcess presenter = StartPresenter();
    double psnr = 0;
    EXPECT_TRUE(Shows(m_picture, 10000, &psnr)) << "PSNR " << psnr << " dB";
    testsupport::RunCommand("swaymsg 'output HEADLESS-1 bg #000000 solid_color' >/dev/null");
}

// The monitor's mode changes (the stream is negotiated again at the new size): the presenter sends a picture of
// that size, which the station stretches over its screen.
TEST_F(PresenterPortalTest, ASizeChangeOfTheStreamReachesTheStation) {
    ChildProcess presenter = StartPresenter();
    ASSERT_TRUE(Shows(m_picture, 20000)) << "the presenter does not present";
    const Picture smaller = Desktop(m_width * 3 / 4, m_height * 3 / 4, 40);
    ASSERT_TRUE(smaller.WritePpm(m_dir.file("screen.ppm")));
    kill(m_source.pid(), SIGHUP);
    double psnr = 0;
    // Stretching may put a high-contrast edge a pixel away from where the reference has it: a lower bar.
    EXPECT_TRUE(Shows(Stretched(smaller, m_width, m_height), 10000, &psnr, 25.0))
        << "the picture of the new size does not reach the station: " << psnr << " dB";
    std::printf("after the size change: %.1f dB\n", psnr);
    EXPECT_NE(std::string::npos,
              ReadFileText(m_dir.file("presenter.err"))
                  .find("stream negotiated " + std::to_string(smaller.width) + "x" + std::to_string(smaller.height)));
    EXPECT_TRUE(presenter.running());
}

// With damage regions a screen that does not change sends no damage after its first frame, and the frame with that
// first damage does not always reach the consumer (with a source that damages its first frame whole, about one
// start in seven showed black). The presenter takes a stream's first picture whole rather than wait for damage.
TEST_F(PresenterPortalTest, AnUnchangingScreenWhoseFirstDamageWentMissingStillShows) {
    m_source.stop();
    ASSERT_TRUE(StartSource("--first-damage-lost"));
    ChildProcess presenter = StartPresenter();
    double psnr = 0;
    EXPECT_TRUE(Shows(m_picture, 10000, &psnr)) << "PSNR " << psnr << " dB";
}

// The pointer comes as cursor metadata (the portal offers that mode and the presenter asks for it): the presenter
// draws the cursor's bitmap into its picture at the pointer's place, and the rest of the picture stays as it is.
TEST_F(PresenterPortalTest, TheCursorFromTheStreamsMetadataIsDrawnAtThePointer) {
    m_source.stop();
    ASSERT_TRUE(StartSource("--cursor 600,200"));
    ChildProcess presenter = StartPresenter();
    CPixel shown{};
    EXPECT_TRUE(PollFor(
        [&] {
            CTPImage shot;
            if (!Screenshot(shot))
                return false;
            shown = shot.GetPixel2(600 + 8, 200 + 8);
            return shown.red > 240 && shown.green < 16 && shown.blue > 240;
        },
        10000))
        << "no magenta cursor at the pointer: " << int(shown.red) << "/" << int(shown.green) << "/" << int(shown.blue);
    // Around the cursor the picture is the source's.
    m_leaveOut = {{600 - 8, 200 - 8, 600 + 32, 200 + 32}};
    double psnr = 0;
    EXPECT_TRUE(Shows(m_picture, 5000, &psnr)) << "PSNR " << psnr << " dB";
}
