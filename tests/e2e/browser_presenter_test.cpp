// A browser presents to the real station: Debian's Chromium on one Xvfb screen (with a window manager), the station
// on another, the page loaded from the station over TLS and driven over the DevTools protocol. The station must show
// the browser's whole screen, follow a change quickly, show Paused, end where Stop, the operator's Disconnect and a
// wrong password say; each codec the browser can encode is run once.
#include "common/image/CTPImage.h"
#include "station/StationSettings.h"
#include "tests/support/PicturePsnr.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/browser/DevToolsBrowser.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

using namespace testsupport;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// A point inside the page's body on the browser's screen (its window is at 0,0 and 900 x 650).
constexpr int kProbeX = 450;
constexpr int kProbeY = 520;

// One pixel of a display's root window as 0xRRGGBB, straight from the X server (cheaper than a screenshot, so a
// change is seen within a few milliseconds of its arrival).
class PixelProbe {
public:
    explicit PixelProbe(const std::string& display) : m_c(xcb_connect(display.c_str(), nullptr)) {}
    ~PixelProbe() { xcb_disconnect(m_c); }
    uint32_t At(int x, int y) {
        if (xcb_connection_has_error(m_c))
            return 0;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
        uint32_t pixel = 0;
        if (image && xcb_get_image_data_length(image) >= 4) {
            const uint8_t* p = xcb_get_image_data(image);
            pixel = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        free(image);
        return pixel & 0xffffff;
    }

private:
    xcb_connection_t* m_c;
};

bool NearRgb(uint32_t a, uint32_t b, int tolerance = 40) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

class BrowserPresenter : public testing::Test {
protected:
    void SetUp() override {
        if (!DevToolsBrowser::Available() || RunCommand("command -v openbox >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "chromium or openbox is not installed";
        ASSERT_TRUE(m_browserX.ok());
        ASSERT_TRUE(m_stationX.ok());
        EnsureApp();
        m_windowManager = ChildProcess({"openbox"}, {"DISPLAY=" + m_browserX.display()}, m_dir.file("openbox.log"));
        ASSERT_EQ(1, StationSettings::SetDescription("Room 101"));
    }

    void TearDown() override {
        // Under the sanitizers a fault in the station shows in its log, even when the page saw nothing wrong.
        if (m_station.pid() > 0) {
            m_station.stop();
            EXPECT_EQ(std::string::npos, StationLog().find("Sanitizer")) << StationLog();
        }
    }

    void StartStation(const std::vector<std::string>& extraEnv = {}) {
        const std::string log = m_dir.file("station.log");
        std::vector<std::string> env = {"DISPLAY=" + m_stationX.display(), "QT_QPA_PLATFORM=xcb",
                                        "XDG_CONFIG_HOME=" + m_settings.file("config")};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        m_station =
            ChildProcess({BinPath("OrvaneStation"), "--verbose", "--port", "0", "--discovery-port", "0"}, env, log);
        StationPorts ports;
        ASSERT_TRUE(WaitForStationPorts(log, ports, 15000, &m_station)) << ReadFileText(log);
        m_port = ports.tcp;
    }

    void StartBrowser(const std::vector<std::string>& flags = {}) {
        ASSERT_TRUE(m_browser.Start(m_browserX.display(), flags)) << m_browser.Error();
        ASSERT_TRUE(m_browser.Open(PageUrl())) << m_browser.Log();
    }

    // What the page counted and received, for failure messages.
    std::string PageRecord() { return m_browser.Evaluate("JSON.stringify(window.orvane)").toString().toStdString(); }
    std::string PageUrl() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string StationLog() { return ReadFileText(m_dir.file("station.log")); }

    // Fills the form and presses Present, with only `codec` offered when one is named.
    void Present(const std::string& password = "", const std::string& codec = "") {
        if (!codec.empty())
            m_browser.Evaluate("STATION.codecs = STATION.codecs.filter((c) => c.id === '" + codec + "')");
        m_browser.Evaluate("document.getElementById('name').value = 'Ada'");
        if (!password.empty())
            m_browser.Evaluate("document.getElementById('password').value = '" + password + "'");
        m_browser.Click("present");
    }
    bool StatusIs(const std::string& text, int timeoutMs = 20000) {
        std::string quoted;
        for (char c : text)
            quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
        return m_browser.WaitFor("document.getElementById('status').textContent === '" + quoted + "'", timeoutMs);
    }
    // Paints the page's body in a colour, as a change on the browser's screen.
    void PaintPage(uint32_t rgb) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "#%06x", rgb);
        m_browser.Evaluate(std::string("document.body.style.background = '") + colour + "'");
    }

    // PSNR of the station's screen against the browser's, leaving out the label strip at the top and the pointer.
    double StationPsnr() {
        CTPImage browser, station;
        if (!ImportScreenshot(m_browserX.display(), m_dir.file("b.bmp"), browser) ||
            !ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station))
            return 0;
        if (browser.Width() != station.Width() || browser.Height() != station.Height())
            return 0;
        std::vector<Rect> leaveOut = m_leaveOut;
        leaveOut.push_back({kWidth / 2 - 40, kHeight / 2 - 40, kWidth / 2 + 40, kHeight / 2 + 40});
        return Psnr(station, browser, 40, leaveOut);
    }
    double WaitForPicture(double wanted, int seconds) {
        double best = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline && best < wanted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            best = std::max(best, StationPsnr());
        }
        return best;
    }
    // Milliseconds from a page change to the station's screen showing it; -1 when it does not within 3 s.
    int ChangeToDisplayMs(uint32_t rgb) {
        PixelProbe station(m_stationX.display());
        const auto start = std::chrono::steady_clock::now();
        PaintPage(rgb);
        const bool shown = PollFor([&] { return NearRgb(station.At(kProbeX, kProbeY), rgb); }, 3000, 2);
        const auto took = std::chrono::steady_clock::now() - start;
        return shown ? int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) : -1;
    }
    // What the middle of the station's screen reads, where a picture's sign goes, through tesseract: light
    // letters on a dark plate, read as dark on light.
    std::string StationSignText() {
        const std::string png = m_dir.file("signs.png");
        std::string text;
        RunCommand("import -display " + m_stationX.display() + " -window root " + png + " >/dev/null 2>&1 && convert " +
                       png + " -gravity center -crop 50%x30%+0+0 -colorspace gray -negate -threshold 50% " + png +
                       " && tesseract " + png + " - 2>/dev/null",
                   &text);
        return text;
    }
    int IdleScreensShown() {
        const std::string log = StationLog();
        int count = 0;
        for (size_t at = log.find("idle screen shown"); at != std::string::npos;
             at = log.find("idle screen shown", at + 1))
            ++count;
        return count;
    }

    TempDir m_dir;
    SettingsFolder m_settings;
    XvfbServer m_browserX{kWidth, kHeight};
    XvfbServer m_stationX{kWidth, kHeight};
    ChildProcess m_windowManager;
    ChildProcess m_station;
    DevToolsBrowser m_browser;
    int m_port = 0;
    std::vector<Rect> m_leaveOut; // more of the screens than the pointer to leave out of the PSNR
};

TEST_F(BrowserPresenter, TheStationShowsTheBrowsersScreenFollowsChangesAndShowsPaused) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    EXPECT_EQ("Room 101", m_browser.Text("description"));
    EXPECT_TRUE(m_browser.Evaluate("document.getElementById('passwordRow').hidden").toBool())
        << "no password asked for";
    Present();
    ASSERT_TRUE(StatusIs("Presenting to Room 101")) << m_browser.Text("status");

    PaintPage(0x204060);
    EXPECT_GE(WaitForPicture(30.0, 20), 30.0) << "the station shows the browser's whole screen";

    std::vector<int> latencies;
    const uint32_t colours[] = {0xc02020, 0x20c020, 0x2020c0, 0xc0c020, 0x20c0c0, 0xc020c0};
    for (uint32_t colour : colours)
        latencies.push_back(ChangeToDisplayMs(colour));
    std::sort(latencies.begin(), latencies.end());
    EXPECT_GE(latencies.front(), 0) << "every change appears";
    EXPECT_LE(latencies[latencies.size() / 2], 300) << "a change appears within 300 ms";
    std::printf("change to display: median %d ms, worst %d ms\n", latencies[latencies.size() / 2], latencies.back());

    // Pause: the page says so, the station shows the sign, and a change no longer reaches it.
    m_browser.Click("pause");
    EXPECT_TRUE(StatusIs("Paused"));
    EXPECT_TRUE(PollFor([&] { return StationSignText().find("Paused") != std::string::npos; }, 8000, 500))
        << StationSignText();
    PixelProbe station(m_stationX.display());
    PaintPage(0xffffff);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(NearRgb(station.At(kProbeX, kProbeY), 0xffffff, 20)) << "a paused page sends nothing";
    m_browser.Click("pause");
    EXPECT_TRUE(StatusIs("Presenting to Room 101"));
    EXPECT_GE(ChangeToDisplayMs(0x406080), 0) << "resumed, changes appear again";

    // Stop ends the presentation at both ends: the station goes back to its idle screen.
    const int idleBefore = IdleScreensShown();
    m_browser.Click("stop");
    EXPECT_TRUE(StatusIs("You stopped presenting"));
    EXPECT_TRUE(PollFor([&] { return IdleScreensShown() > idleBefore; }, 10000, 100)) << StationLog();
    EXPECT_TRUE(m_station.running());
}

TEST_F(BrowserPresenter, WithTheStationsCertificateTrustedThePagePresentsWithoutIgnoringErrors) {
    if (RunCommand("command -v certutil >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
    ASSERT_NO_FATAL_FAILURE(StartStation());
    // As the manual says: the station's certificate in the NSS database of Chromium's home, trusted as a peer.
    const std::string nss = m_dir.file("home/.pki/nssdb");
    ASSERT_EQ(0, RunCommand("mkdir -p '" + nss + "' && certutil -N --empty-password -d 'sql:" + nss +
                            "' && certutil -d 'sql:" + nss + "' -A -t 'P,,' -n 'Orvane Room 101' -i '" +
                            m_settings.file("config") + "/Tervik/orvane-station-cert.pem'"));
    m_browser.SetHome(m_dir.file("home"));
    m_browser.SetIgnoreCertificateErrors(false);
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    EXPECT_EQ("Room 101", m_browser.Text("description")) << "the page, not the browser's warning";
    Present();
    EXPECT_TRUE(StatusIs("Presenting to Room 101")) << m_browser.Text("status");
}

TEST_F(BrowserPresenter, TheOperatorsDisconnectEndsTheBrowsersPresentation) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    Present();
    ASSERT_TRUE(StatusIs("Presenting to Room 101"));
    ASSERT_GE(WaitForPicture(30.0, 20), 30.0);
    // The projection's menu: past the station's five items at the bottom, "Disconnect Ada".
    const std::string xdotool = "DISPLAY=" + m_stationX.display() + " xdotool ";
    ASSERT_EQ(0, RunCommand(xdotool + "mousemove 600 400 click 3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    RunCommand(xdotool + "key Up Up Up Up Up Up Return");
    EXPECT_TRUE(StatusIs("The station's operator ended your presentation", 10000))
        << m_browser.Text("status") << " " << PageRecord();
}

TEST_F(BrowserPresenter, AWrongPasswordIsRefusedAndTheRightOnePresents) {
    ASSERT_EQ(1, StationSettings::StorePassword("projector"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    EXPECT_FALSE(m_browser.Evaluate("document.getElementById('passwordRow').hidden").toBool())
        << "the password field shows";
    Present("guess");
    EXPECT_TRUE(StatusIs("Wrong password: access denied.")) << m_browser.Text("status") << " " << PageRecord();
    Present("projector");
    EXPECT_TRUE(StatusIs("Presenting to Room 101")) << m_browser.Text("status");
    EXPECT_GE(WaitForPicture(30.0, 20), 30.0);
}

TEST_F(BrowserPresenter, AWrongScreenCodeIsRefusedWithItsReasonAndTheShownOnePresents) {
    ASSERT_EQ(1, StationSettings::SetScreenCode(1));
    const std::string codeFile = m_dir.file("screen-code");
    ASSERT_NO_FATAL_FAILURE(StartStation({"ORVANE_TEST_SCREEN_CODE_FILE=" + codeFile}));
    // The code the projector shows, through the station's test hook (it is never logged).
    std::string shown;
    ASSERT_TRUE(PollFor(
        [&] {
            shown = ReadFileText(codeFile);
            return shown.size() == 4;
        },
        10000));
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    EXPECT_FALSE(m_browser.Evaluate("document.getElementById('codeRow').hidden").toBool()) << "the code field shows";
    EXPECT_TRUE(m_browser.Evaluate("document.getElementById('passwordRow').hidden").toBool()) << "no password";

    std::string wrong = shown;
    wrong[0] = char('0' + (wrong[0] - '0' + 1) % 10);
    m_browser.Evaluate("document.getElementById('code').value = '" + wrong + "'");
    Present();
    EXPECT_TRUE(StatusIs("Wrong screen code: access denied. Type the code shown on the projector."))
        << m_browser.Text("status") << " " << PageRecord();
    EXPECT_EQ(shown, ReadFileText(codeFile)) << "a refused try leaves the code as it is";

    m_browser.Evaluate("document.getElementById('code').value = ' " + shown + " '");
    // The projection shows the code in its bottom right corner while the code is asked for.
    m_leaveOut.push_back({kWidth * 3 / 4, kHeight * 7 / 8, kWidth, kHeight});
    Present();
    EXPECT_TRUE(StatusIs("Presenting to Room 101")) << m_browser.Text("status") << " " << PageRecord();
    EXPECT_GE(WaitForPicture(30.0, 20), 30.0);
    EXPECT_TRUE(PollFor([&] { return ReadFileText(codeFile).size() == 4 && ReadFileText(codeFile) != shown; }, 5000))
        << "the admission draws a new code";
}

TEST_F(BrowserPresenter, AStreamTheStationCannotTakeIsRefusedWithTheReasonOnThePage) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    // The page announces a screen larger than any the station takes.
    m_browser.Evaluate("const announce = videoStream; videoStream = (codec) => announce(codec, 8000, 8000); true");
    Present();
    EXPECT_TRUE(StatusIs("This station shows screens of up to 3840 x 2160 pixels; this one is 8000 x 8000."))
        << m_browser.Text("status");
    EXPECT_FALSE(m_browser.Evaluate("document.getElementById('present').disabled").toBool()) << "it may try again";
}

TEST_F(BrowserPresenter, EachCodecTheBrowserOffersIsShown) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_NO_FATAL_FAILURE(StartBrowser());
    int ran = 0;
    for (const std::string codec : {"h264", "vp9", "av1", "vp8"}) {
        SCOPED_TRACE(codec);
        ASSERT_TRUE(m_browser.Open(PageUrl()));
        Present("", codec);
        const std::string cannot = "This browser cannot encode a video format the station shows.";
        ASSERT_TRUE(m_browser.WaitFor("['Presenting to Room 101', '" + cannot +
                                      "'].includes(document.getElementById('status').textContent)"))
            << m_browser.Text("status");
        if (m_browser.Text("status") == cannot) {
            std::printf("%s: not offered by this browser\n", codec.c_str());
            continue;
        }
        EXPECT_EQ(codec, m_browser.Evaluate("window.orvane.codec").toString().toStdString());
        PaintPage(0x305070);
        const double psnr = WaitForPicture(30.0, 20);
        EXPECT_GE(psnr, 30.0);
        EXPECT_GE(ChangeToDisplayMs(0xc08020), 0);
        std::printf("%s: PSNR %.1f dB\n", codec.c_str(), psnr);
        const int idleBefore = IdleScreensShown();
        m_browser.Click("stop");
        EXPECT_TRUE(StatusIs("You stopped presenting"));
        EXPECT_TRUE(PollFor([&] { return IdleScreensShown() > idleBefore; }, 10000, 100));
        ++ran;
    }
    EXPECT_GE(ran, 1);
}

} // namespace

namespace {

TEST_F(BrowserPresenter, ATabsSoundPlaysAtTheStation) {
    PulseAudioServer pa;
    ASSERT_TRUE(pa.ok());
    ChildProcess hum = pa.Play("speakers", "/dev/zero", 22050); // keeps the speakers' monitor running
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("speakers.monitor"));
    std::vector<std::string> env = pa.environment();
    env.push_back("PULSE_SINK=speakers");
    ASSERT_NO_FATAL_FAILURE(StartStation(env));
    // A tab of its own plays a 600 Hz tone (a browser does not offer the page's own tab), and the page shares it.
    ASSERT_NO_FATAL_FAILURE(
        StartBrowser({"--auto-select-tab-capture-source-by-title=Tone", "--autoplay-policy=no-user-gesture-required"}));
    ASSERT_TRUE(m_browser
                    .Evaluate("(() => { const w = window.open('about:blank', 'tone'); "
                              "w.document.write('<title>Tone</title><body>tone</body>'); w.document.close(); "
                              "const a = new w.AudioContext(); const o = a.createOscillator(); "
                              "o.frequency.value = 600; const g = a.createGain(); g.gain.value = 0.3; "
                              "o.connect(g).connect(a.destination); o.start(); return true; })()",
                              true)
                    .toBool());
    Present();
    ASSERT_TRUE(StatusIs("Presenting to Room 101")) << m_browser.Text("status");
    EXPECT_TRUE(m_browser.Evaluate("session && session.capture.getAudioTracks().length === 1").toBool())
        << "the tab is shared with its sound";
    ChildProcess listener = pa.Record("speakers.monitor", pa.folder("heard.raw"), 22050);
    const int sentBefore = m_browser.Evaluate("window.orvane.sent").toInt();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    listener.stop();
    // The tab stands still, and the browser gives no frames for it: the page sends its last one again each second,
    // so the station does not take it for a lost connection.
    // (a page in a background tab has its timers slowed to once a second, more on a busy machine: 2 in 5 s at least).
    EXPECT_GE(m_browser.Evaluate("window.orvane.sent").toInt() - sentBefore, 2) << PageRecord();
    EXPECT_EQ(std::string::npos, StationSignText().find("Connection lost"));
    const HeardTone tone = AnalyseTone(ReadRawFile(pa.folder("heard.raw")), 22050, 600.0);
    ASSERT_TRUE(tone.heard) << "nothing reached the speakers " << PageRecord()
                            << ReadFileText(m_dir.file("station.log"));
    EXPECT_GT(tone.soundSeconds(), 3.0);
    EXPECT_NEAR(tone.hz, 600.0, 5.0);
    std::printf("tab sound: %.0f Hz heard, longest gap %d ms, %.1f s of sound\n", tone.hz, tone.longestGapMs,
                tone.soundSeconds());
}

} // namespace
