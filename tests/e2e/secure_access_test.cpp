// The access options between the real programs: a presenter on one Xvfb screen, a station on another, over
// loopback through a relay of the test's own that watches the bytes. The code on the projector (read from the
// station through its test hook) admits the presenter that types it, with no password, header or code readable
// on the wire; a wrong code is refused; a --plain presenter is refused under "Accept only secure connections" and
// under the code, each with its reason.
#include "common/image/CTPImage.h"
#include "station/StationSettings.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WatchingRelay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 640;

// PSNR of the station's picture against the presenter's screen as RGB 5-6-5 carries it, leaving out the label
// strip at the top, the pointer and the corner where the station draws its code.
double Psnr(const CTPImage& station, const CTPImage& presenter) {
    double sum = 0;
    long n = 0;
    for (int y = 40; y < kHeight * 3 / 4; ++y) {
        for (int x = 0; x < kWidth * 3 / 4; ++x) {
            if (std::abs(x - kWidth / 2) < 40 && std::abs(y - kHeight / 2) < 40)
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

class SecureAccess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_presenterX.ok());
        ASSERT_TRUE(m_stationX.ok());
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        const std::string png = m_dir.file("desk.png");
        ASSERT_EQ(0, RunCommand("/usr/bin/convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " xc:'#2050a0' -fill '#f0f0e0' -draw 'rectangle 60,60 500,500' -fill black "
                                "-pointsize 28 -annotate +90+140 'Access figures' " +
                                png));
        RunCommand("DISPLAY=" + m_presenterX.display() + " /usr/bin/display -window root " + png);
    }

    void StartStation() {
        const std::string log = m_dir.file("station.log");
        std::remove(log.c_str()); // the ports are read from it: an earlier station's must not count
        m_station =
            ChildProcess({BinPath("OrvaneStation"), "--verbose", "--port", "0", "--discovery-port", "0"},
                         {"DISPLAY=" + m_stationX.display(), "QT_QPA_PLATFORM=xcb",
                          "XDG_CONFIG_HOME=" + m_dir.file("config"), "ORVANE_TEST_SCREEN_CODE_FILE=" + CodeFile()},
                         log);
        StationPorts ports;
        ASSERT_TRUE(WaitForStationPorts(log, ports, 15000, &m_station)) << ReadFileText(log);
        m_port = ports.tcp;
        m_discoveryPort = ports.discovery;
    }
    void StartPresenter(const std::string& extra, int port) {
        const std::string cmd = "exec " + BinPath("OrvanePresenter") + " --server 127.0.0.1 --port " +
                                std::to_string(port) + " --discovery-port " + std::to_string(m_discoveryPort) +
                                " --fps 25 --connect --verbose " + extra + " 2>" + m_dir.file("presenter.log");
        m_presenter = ChildProcess({"sh", "-c", cmd}, {"DISPLAY=" + m_presenterX.display(), "QT_QPA_PLATFORM=xcb",
                                                       "XDG_STATE_HOME=" + m_dir.file("state")});
    }
    std::string CodeFile() { return m_dir.file("screen-code"); }
    // The code the station shows now, through its test hook (it is never logged).
    std::string ShownCode() {
        std::string code;
        PollFor(
            [&] {
                code = ReadFileText(CodeFile());
                return code.size() == 4;
            },
            10000);
        return code;
    }
    std::string PresenterLog() { return ReadFileText(m_dir.file("presenter.log")); }
    bool WaitForLog(const std::string& text, int seconds) {
        return PollFor([&] { return PresenterLog().find(text) != std::string::npos; }, seconds * 1000);
    }
    double WaitForPicture(int seconds) {
        CTPImage presenter, station;
        double best = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline && best <= 38.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (ImportScreenshot(m_presenterX.display(), m_dir.file("p.bmp"), presenter) &&
                ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station) &&
                station.Width() == uint32_t(kWidth) && presenter.Width() == uint32_t(kWidth))
                best = Psnr(station, presenter);
        }
        return best;
    }

    TempDir m_dir;
    XvfbServer m_presenterX{kWidth, kHeight};
    XvfbServer m_stationX{kWidth, kHeight};
    int m_port = 0;
    int m_discoveryPort = 0;
    ChildProcess m_station;
    ChildProcess m_presenter;
};

TEST_F(SecureAccess, TheCodeOnTheProjectorAdmitsAndNothingOfTheSecretIsOnTheWire) {
    ASSERT_EQ(1, StationSettings::StorePassword("projector"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    ASSERT_EQ(1, StationSettings::SetScreenCode(1));
    ASSERT_NO_FATAL_FAILURE(StartStation());
    const std::string code = ShownCode();
    ASSERT_EQ(code.size(), 4u);
    WatchingRelay relay(m_port, {"SENT", "projector"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("--password projector --code " + code, relay.Port());
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    EXPECT_GT(relay.UpBytes(), 5000u) << "frames went through the relay";
    EXPECT_TRUE(relay.Seen().empty()) << relay.Seen().front();
    // The admission drew a new code for the next presenter.
    EXPECT_TRUE(PollFor([&] { return ReadFileText(CodeFile()) != code; }, 5000));
    EXPECT_EQ(PresenterLog().find(code), std::string::npos) << "the code is never logged";
    EXPECT_EQ(ReadFileText(m_dir.file("station.log")).find(code), std::string::npos) << "nor by the station";
}

TEST_F(SecureAccess, AWrongCodeIsRefusedWithItsReason) {
    ASSERT_EQ(1, StationSettings::SetScreenCode(1));
    ASSERT_NO_FATAL_FAILURE(StartStation());
    const std::string code = ShownCode();
    ASSERT_EQ(code.size(), 4u);
    StartPresenter(std::string("--code ") + (code == "0000" ? "0001" : "0000"), m_port);
    EXPECT_TRUE(WaitForLog("prompt badcode: Wrong password or code: access denied.", 20)) << PresenterLog();
    EXPECT_EQ(ReadFileText(CodeFile()), code) << "nobody was admitted";
}

TEST_F(SecureAccess, APlainPresenterIsRefusedUnderSecureOnlyAndUnderTheCode) {
    struct Case {
        const char* name;
        bool secureOnly, screenCode;
        const char* prompt;
    } cases[] = {
        {"secure only", true, false, "prompt secureonly: The station accepts only encrypted connections"},
        {"code on the projector", false, true, "prompt coderequired: The station asks for the code shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, StationSettings::SetSecureOnly(c.secureOnly ? 1 : 0));
        ASSERT_EQ(1, StationSettings::SetScreenCode(c.screenCode ? 1 : 0));
        ASSERT_NO_FATAL_FAILURE(StartStation());
        StartPresenter("--plain", m_port);
        EXPECT_TRUE(WaitForLog(c.prompt, 20)) << PresenterLog();
        m_presenter.stop();
        m_station.stop();
    }
}

} // namespace
