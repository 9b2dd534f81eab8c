// The two programs together: a presenter on one Xvfb screen, a station on another, connected over loopback.
// What the presenter's screen shows must appear on the station's screen, changes too; a stopped station leads to
// the reconnect dialog and "Connect Now" to a fresh stream; a wrong password is refused; a click on the presenter's
// tray icon while it presents brings its window back and the presentation goes on.
#include "common/image/CTPImage.h"
#include "station/StationSettings.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>

using namespace testsupport;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// PSNR of the station's picture against the presenter's screen as RGB 5-6-5 carries it, leaving out the label
// strip at the top and the cursor around the pointer.
double Psnr(const CTPImage& station, const CTPImage& presenter, int cursorX, int cursorY) {
    double sum = 0;
    long n = 0;
    for (int y = 40; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (std::abs(x - cursorX) < 40 && std::abs(y - cursorY) < 40)
                continue;
            const CPixel a = station.GetPixel2(x, y);
            const CPixel b = presenter.GetPixel2(x, y);
            const int d[3] = {a.red - (b.red & 0xF8), a.green - (b.green & 0xFC), a.blue - (b.blue & 0xF8)};
            for (int v : d)
                sum += double(v) * v;
            n += 3;
        }
    }
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Whether a tray host owns the display's system tray selection (programs may add their icons then).
bool TraySelectionOwned(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(sizeof name - 1), name), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return owned;
}

class PresenterStation : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_presenterX.ok());
        ASSERT_TRUE(m_stationX.ok());
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        ShowPicture("first", "plasma:fractal");
    }

    // A desktop with flat areas, text and a photo-like region on the presenter's screen.
    void ShowPicture(const std::string& name, const std::string& photo) {
        const std::string png = m_dir.file(name + ".png");
        const std::string cmd = "/usr/bin/convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " xc:'#2050a0' -fill '#f0f0e0' -draw 'rectangle 80,80 620,640' -fill black " +
                                "-pointsize 28 -annotate +110+160 'Quarterly figures " + name + "' " +
                                "-annotate +110+220 'Revenue 1,234,567' -annotate +110+280 'Costs 765,432' " +
                                "\\( -size 480x360 -seed 5 " + photo + " \\) -geometry +700+120 -composite " + png;
        ASSERT_EQ(0, RunCommand(cmd)) << cmd;
        // display sets the root window's background and exits (with status 1 even when it worked).
        RunCommand("DISPLAY=" + m_presenterX.display() + " /usr/bin/display -window root " + png);
    }

    // The station on any free ports the first time, on the same ones again after a stop; returns once it listens
    // (it says so on standard error).
    void StartStation() {
        const std::string log = m_dir.file("station.log");
        std::remove(log.c_str());
        m_station = ChildProcess(
            {BinPath("OrvaneStation"), "--verbose", "--port", std::to_string(m_port), "--discovery-port",
             std::to_string(m_discoveryPort)},
            {"DISPLAY=" + m_stationX.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + m_dir.file("config")}, log);
        StationPorts ports;
        ASSERT_TRUE(WaitForStationPorts(log, ports, 15000, &m_station)) << ReadFileText(log);
        m_port = ports.tcp;
        m_discoveryPort = ports.discovery;
    }

    void StartPresenter(const std::string& extra = "") {
        const std::string cmd = "exec " + BinPath("OrvanePresenter") + " --server 127.0.0.1 --port " +
                                std::to_string(m_port) + " --discovery-port " + std::to_string(m_discoveryPort) +
                                " --fps 25 --connect --verbose " + extra + " 2>" + m_dir.file("presenter.log");
        m_presenter = ChildProcess({"sh", "-c", cmd}, {"DISPLAY=" + m_presenterX.display(), "QT_QPA_PLATFORM=xcb"});
    }

    // The station first, then (once it listens) the presenter with the extra options.
    void StartBoth(const std::string& presenterOptions = "") {
        ASSERT_NO_FATAL_FAILURE(StartStation());
        StartPresenter(presenterOptions);
    }
    // A station that asks for the password "projector", and a presenter that gives `typed`.
    void StartWithPassword(const std::string& typed) {
        ASSERT_EQ(1, StationSettings::StorePassword("projector"));
        ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
        StartBoth("--password " + typed);
    }

    // Whether the presenter's icon is embedded in the tray host's panel (the panel's sub-tree, more indented).
    bool PresenterTrayIconShown() {
        std::string tree;
        RunCommand("xwininfo -display " + m_presenterX.display() + " -root -tree 2>/dev/null", &tree);
        const size_t panel = tree.find("\"panel\"");
        if (panel == std::string::npos)
            return false;
        const size_t lineStart = tree.rfind('\n', panel) + 1;
        const size_t indent = tree.find_first_not_of(' ', lineStart) - lineStart;
        size_t at = tree.find('\n', panel);
        while (at != std::string::npos && at + 1 < tree.size()) {
            const size_t next = tree.find('\n', at + 1);
            const std::string line = tree.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (line.find_first_not_of(' ') <= indent)
                return false;
            if (line.find("\"OrvanePresenter\"") != std::string::npos)
                return true;
            at = next;
        }
        return false;
    }
    bool PresenterWindowShown() {
        return RunCommand("DISPLAY=" + m_presenterX.display() +
                          " xdotool search --onlyvisible --name '^Orvane - Client$' >/dev/null 2>&1") == 0;
    }

    std::string PresenterLog() { return ReadFileText(m_dir.file("presenter.log")); }

    // Waits until the station shows the presenter's screen at the quality the frames carry.
    double WaitForPicture(int seconds) {
        CTPImage presenter, station;
        double best = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (!ImportScreenshot(m_presenterX.display(), m_dir.file("p.bmp"), presenter) ||
                !ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station))
                continue;
            if (station.Width() != uint32_t(kWidth) || presenter.Width() != uint32_t(kWidth))
                continue;
            best = Psnr(station, presenter, kWidth / 2, kHeight / 2);
            if (best > 38.0)
                break;
        }
        return best;
    }

    bool WaitForLog(const std::string& text, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (PresenterLog().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    TempDir m_dir;
    XvfbServer m_presenterX{kWidth, kHeight};
    XvfbServer m_stationX{kWidth, kHeight};
    int m_port = 0;
    int m_discoveryPort = 0;
    ChildProcess m_station;
    ChildProcess m_presenter;
};

TEST_F(PresenterStation, ScreenAppearsOnTheProjectorAndFollowsChanges) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const double first = WaitForPicture(20);
    EXPECT_GT(first, 38.0) << PresenterLog();

    ShowPicture("second", "gradient:yellow-red");
    const double second = WaitForPicture(15);
    EXPECT_GT(second, 38.0);
    EXPECT_TRUE(m_presenter.running());
}

TEST_F(PresenterStation, StoppedStationLeadsToReconnectAndConnectNowStreamsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();

    m_station.stop();
    ASSERT_TRUE(WaitForLog("reconnect dialog", 15)) << PresenterLog();
    ASSERT_NO_FATAL_FAILURE(StartStation());
    // "Connect Now" is the dialog's default button.
    std::string id;
    RunCommand("DISPLAY=" + m_presenterX.display() + " xdotool search --name 'Reconnect Projector' 2>&1", &id);
    ASSERT_FALSE(id.empty());
    id = id.substr(0, id.find('\n'));
    std::string out;
    const int rc = RunCommand(
        "DISPLAY=" + m_presenterX.display() + " xdotool windowfocus " + id + " key --clearmodifiers Return 2>&1", &out);
    ASSERT_EQ(0, rc) << id << ": " << out;
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    // The fresh handshake: a second connection result, with the probe answered again.
    const std::string log = PresenterLog();
    EXPECT_NE(log.find("connection result 0"), log.rfind("connection result 0")) << log;
}

TEST_F(PresenterStation, WrongPasswordIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartWithPassword("guess"));
    EXPECT_TRUE(WaitForLog("prompt badpsw: Wrong password: access denied.", 20)) << PresenterLog();
}

TEST_F(PresenterStation, RightPasswordStreams) {
    ASSERT_NO_FATAL_FAILURE(StartWithPassword("projector"));
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
}

TEST_F(PresenterStation, EitherButtonOnTheTrayIconBringsTheWindowBackWhilePresenting) {
    // The tray host on the presenter's screen: the icon sits at its right end, in the top rows the comparison of
    // the two screens leaves out.
    ChildProcess trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                         "--SetDockType", "true"},
                        {"DISPLAY=" + m_presenterX.display()});
    ASSERT_TRUE(PollFor([&] { return TraySelectionOwned(m_presenterX.display()); }, 10000)) << "no tray host";
    const std::string xdotool = "DISPLAY=" + m_presenterX.display() + " xdotool ";
    const std::string icon = std::to_string(kWidth - 12) + " 16";
    const std::string centre = std::to_string(kWidth / 2) + " " + std::to_string(kHeight / 2);
    const struct {
        const char* name;
        const char* button;
    } clicks[] = {{"right button", "3"}, {"left button", "1"}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.name);
        ShowPicture("first", "plasma:fractal");
        StartBoth();
        ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
        ASSERT_TRUE(PollFor([&] { return PresenterTrayIconShown(); }, 5000)) << "presenting puts the icon in the tray";
        EXPECT_FALSE(PresenterWindowShown()) << "and hides the window";

        ASSERT_EQ(0, RunCommand(xdotool + "mousemove " + icon + " click " + click.button));
        EXPECT_TRUE(PollFor([&] { return PresenterWindowShown(); }, 5000)) << "the click brings the window back";
        EXPECT_TRUE(PollFor([&] { return !PresenterTrayIconShown(); }, 5000)) << "and takes the icon away";
        RunCommand(xdotool + "mousemove " + centre);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(m_presenter.running()) << PresenterLog();

        // The presentation goes on: a new picture reaches the station (the window shows on both screens alike).
        ShowPicture("second", "gradient:yellow-red");
        EXPECT_GT(WaitForPicture(15), 38.0) << PresenterLog();
        EXPECT_TRUE(m_presenter.running());
        m_presenter.stop();
        m_station.stop();
    }
}

} // namespace
