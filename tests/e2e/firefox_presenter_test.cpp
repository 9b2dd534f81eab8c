// Firefox ESR presents to the real station: headful on its own Xvfb screen with a window manager, a fresh profile
// that trusts the station's certificate in its NSS database and lets the page share the screen unasked
// (media.navigator.permission.disabled), everything but loopback sent to a closed port. The Present button is
// pressed with real key presses (xdotool), a user's gesture as Firefox wants for a screen capture. Firefox has no
// MediaStreamTrackProcessor, so this is the page's path that reads frames from a <video>. The station must show
// the browser's whole screen.
#include "common/image/CTPImage.h"
#include "station/StationSettings.h"
#include "tests/support/PicturePsnr.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The profile's settings: screen sharing without a prompt, no first-run pages, nothing fetched from elsewhere
// (every proxied connection goes to a closed loopback port, loopback itself is never proxied, and names are asked of
// a resolver over HTTPS on a closed loopback port, never of the system's).
const char* const kUserJs = R"(user_pref("media.navigator.permission.disabled", true);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.warnOnQuit", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.trr.mode", 3);
user_pref("network.trr.uri", "https://127.0.0.1:1/dns-query");
user_pref("network.trr.confirmationNS", "skip");
user_pref("network.dns.native_https_query", false);
user_pref("network.http.speculative-parallel-limit", 0);
user_pref("dom.push.connection.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("services.settings.server", "https://127.0.0.1:1/");
user_pref("browser.region.network.url", "");
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 1);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 1);
user_pref("network.proxy.no_proxies_on", "127.0.0.1");
user_pref("network.proxy.allow_hijacking_localhost", false);
)";

class FirefoxPresenter : public testing::Test {
protected:
    void SetUp() override {
        if (RunCommand("command -v firefox-esr >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "firefox-esr is not installed (scripts/setup-deps installs it)";
        if (RunCommand("command -v openbox xdotool certutil >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openbox, xdotool or certutil (libnss3-tools) is not installed";
        ASSERT_TRUE(m_browserX.ok());
        ASSERT_TRUE(m_stationX.ok());
        m_windowManager = ChildProcess({"openbox"}, {"DISPLAY=" + m_browserX.display()}, m_dir.file("openbox.log"));
        ASSERT_EQ(1, StationSettings::SetDescription("Room 101"));
    }
    void TearDown() override {
        m_firefox.stop();
        m_station.stop();
    }

    void StartStation() {
        const std::string log = m_dir.file("station.log");
        m_station = ChildProcess(
            {BinPath("OrvaneStation"), "--verbose", "--port", "0", "--discovery-port", "0"},
            {"DISPLAY=" + m_stationX.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + m_settings.file("config")},
            log);
        StationPorts ports;
        ASSERT_TRUE(WaitForStationPorts(log, ports, 15000, &m_station)) << ReadFileText(log);
        m_port = ports.tcp;
    }
    // A fresh profile that trusts the station's certificate, and Firefox on the page.
    void StartFirefox() {
        const std::string profile = m_dir.file("profile");
        ASSERT_EQ(0, RunCommand("mkdir -p '" + profile + "' && certutil -N --empty-password -d 'sql:" + profile +
                                "' && certutil -d 'sql:" + profile + "' -A -t 'CT,C,C' -n 'Orvane Room 101' -i '" +
                                m_settings.file("config") + "/Tervik/orvane-station-cert.pem'"));
        std::ofstream(profile + "/user.js") << kUserJs;
        m_firefox = ChildProcess(
            {"firefox-esr", "--no-remote", "--profile", profile, "--width", "900", "--height", "650",
             "https://127.0.0.1:" + std::to_string(m_port) + "/"},
            {"DISPLAY=" + m_browserX.display(), "HOME=" + m_dir.file("home"), "MOZ_CRASHREPORTER_DISABLE=1"},
            m_dir.file("firefox.log"));
    }
    std::string Xdotool(const std::string& arguments) {
        std::string out;
        RunCommand("DISPLAY=" + m_browserX.display() + " xdotool " + arguments + " 2>/dev/null", &out);
        return out;
    }
    // The window's title, which is the page's (Orvane) once it loaded rather than a warning.
    bool WaitForTitle(const std::string& title, int timeoutMs) {
        return PollFor(
            [&] {
                return Xdotool("search --onlyvisible --class firefox getwindowname %@").find(title) !=
                       std::string::npos;
            },
            timeoutMs, 200);
    }

    double StationPsnr() {
        CTPImage browser, station;
        if (!ImportScreenshot(m_browserX.display(), m_dir.file("b.bmp"), browser) ||
            !ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station))
            return 0;
        if (browser.Width() != station.Width() || browser.Height() != station.Height())
            return 0;
        return Psnr(station, browser, 40, {{kWidth / 2 - 40, kHeight / 2 - 40, kWidth / 2 + 40, kHeight / 2 + 40}});
    }
    double WaitForPicture(double wanted, int seconds) {
        double best = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline && best < wanted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            best = std::max(best, StationPsnr());
        }
        return best;
    }

    TempDir m_dir;
    SettingsFolder m_settings;
    XvfbServer m_browserX{kWidth, kHeight};
    XvfbServer m_stationX{kWidth, kHeight};
    ChildProcess m_windowManager;
    ChildProcess m_station;
    ChildProcess m_firefox;
    int m_port = 0;
};

TEST_F(FirefoxPresenter, ThePageLoadsWithoutAWarningAndTheStationShowsFirefoxsScreen) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_NO_FATAL_FAILURE(StartFirefox());
    ASSERT_TRUE(WaitForTitle("Orvane", 30000))
        << "the page, not a certificate warning: " << Xdotool("search --onlyvisible --class firefox getwindowname %@");
    // The name field has the focus: a name typed and Return press Present, a gesture of the user's.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Xdotool("search --onlyvisible --class firefox windowactivate --sync %1");
    Xdotool("type --delay 50 Ada");
    Xdotool("key Return");
    const double psnr = WaitForPicture(30.0, 30);
    EXPECT_GE(psnr, 30.0) << "the station shows Firefox's screen, through the page's <video> frames";
    std::printf("Firefox ESR to the station: %.1f dB\n", psnr);
    EXPECT_TRUE(m_station.running());
}

} // namespace
