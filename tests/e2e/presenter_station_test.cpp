// The two programs together: a presenter on one Xvfb screen, a station on another, connected over loopback.
// What the presenter's screen shows must appear on the station's screen, changes too; a stopped station leads to
// the reconnect dialog and "Connect Now" to a fresh stream; a wrong password is refused; a click on the presenter's
// tray icon while it presents brings its window back and the presentation goes on.
#include "common/client/ClientCopy.h"
#include "common/client/EmbeddedFingerprint.h"
#include "common/client/StationPins.h"
#include "common/image/CTPImage.h"
#include "station/ChannelComposer.h"
#include "station/StationIdentity.h"
#include "station/StationSettings.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WatchingRelay.h"
#include "tests/support/WirePeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <xcb/xcb.h>

using namespace testsupport;

namespace {

// Both screens get this size and Psnr compares them at equal coordinates, so they must match. The
// picture drawn by ShowPicture has to fit as well: its photo region ends at x = 700 + 480 = 1180
// and y = 120 + 360 = 480.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// PSNR of the station's picture against the presenter's screen as RGB 5-6-5 carries it, leaving out the label
// strip at the top and the cursor around the pointer.
double Psnr(const CTPImage& station, const CTPImage& presenter, int cursorX, int cursorY) {
    double sum = 0;
    long n = 0;
    for (int y = 40; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Leaves out a square of 79 x 79 pixels, since a distance of exactly 40 is counted
            // again.
            if (std::abs(x - cursorX) < 40 && std::abs(y - cursorY) < 40)
                continue;
            const CPixel a = station.GetPixel2(x, y);
            const CPixel b = presenter.GetPixel2(x, y);
            // Only the presenter's side is cut to 5-6-5: a red of 167 becomes 160, so a station
            // pixel of 160 counts as no error. The differences are signed and are squared below.
            const int d[3] = {a.red - (b.red & 0xF8), a.green - (b.green & 0xFC), a.blue - (b.blue & 0xF8)};
            for (int v : d)
                sum += double(v) * v;
            n += 3;
        }
    }
    const double mse = sum / double(n);
    // Equal pictures would divide by zero, hence the fixed 99. The tests' limit of 38 dB
    // corresponds to a mean square error of about 10.3, or roughly 3 levels per channel.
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
        // The fixed seed makes a random pattern such as the plasma repeatable. `name` appears in
        // the drawn text too, so two pictures differ outside the photo region as well.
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

    // To the station's port, or to `port` (a relay's) when given.
    void StartPresenter(const std::string& extra = "", int port = 0, const std::string& platform = "xcb") {
        const std::string program = m_presenterProgram.empty() ? BinPath("OrvanePresenter") : m_presenterProgram;
        const std::string cmd = "exec " + program + " --server 127.0.0.1 --port " +
                                std::to_string(port ? port : m_port) + " --discovery-port " +
                                std::to_string(m_discoveryPort) + " " + m_fpsOption + " --connect --verbose " + extra +
                                " 2>" + m_dir.file("presenter.log");
        // Its pins go to the test's folder (each test's station has a new key).
        m_presenter =
            ChildProcess({"sh", "-c", cmd}, {"DISPLAY=" + m_presenterX.display(), "QT_QPA_PLATFORM=" + platform,
                                             "XDG_STATE_HOME=" + m_dir.file("state")});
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

    // The program StartPresenter runs when not the built presenter (a copy Make Client wrote).
    std::string m_presenterProgram;

    std::string PresenterLog() { return ReadFileText(m_dir.file("presenter.log")); }
    std::string PinsPath() { return m_dir.file("state") + "/orvane/station-pins"; }
    // The station's fingerprint as it prints it for the user to compare.
    std::string StationFingerprint() {
        std::string out;
        RunCommand("XDG_CONFIG_HOME='" + m_dir.file("config") + "' '" + BinPath("OrvaneStation") + "' --fingerprint",
                   &out);
        return out.substr(0, out.find('\n'));
    }
    // The station's identity goes: its next start makes another key at the same address.
    void ForgetStationIdentity() {
        const std::string folder = m_dir.file("config") + "/Tervik/";
        std::remove((folder + StationIdentity::kKeyFileName).c_str());
        std::remove((folder + StationIdentity::kCertificateFileName).c_str());
    }
    // Return to the newest window of the presenter's title: its message box's default button.
    bool PressPresenterDefaultButton() {
        return RunCommand("export DISPLAY=" + m_presenterX.display() +
                          "; w=\"$(xdotool search --onlyvisible --name '^Orvane - Client$' 2>/dev/null | sort -n | "
                          "tail -1)\"; [ -n \"$w\" ] && xdotool windowfocus \"$w\" && xdotool key --clearmodifiers "
                          "Return") == 0;
    }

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

    // Searches the whole log every time, so text written before the call counts too.
    bool WaitForLog(const std::string& text, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (PresenterLog().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // From the log's `from`-th byte on: when `text` first came (polling every 100 ms), or -1 within `ms`.
    long long MsUntilLog(const std::string& text, size_t from, int ms) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const std::string log = PresenterLog();
            const long long took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (log.size() > from && log.find(text, from) != std::string::npos)
                return took;
            if (took > ms)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string m_fpsOption = "--fps 25";
    // Members are destroyed in reverse order: the programs go first, then their X servers, and
    // last the directory holding their files.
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

// The wire between the programs carries TLS only: no message header ("SENT") and no password in either direction,
// while the picture arrives as it does in plain. The first contact pins the station's key, in a file of the user's
// alone.
TEST_F(PresenterStation, StreamsOverTlsWithNothingReadableOnTheWire) {
    ASSERT_EQ(1, StationSettings::StorePassword("projector"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    ASSERT_NO_FATAL_FAILURE(StartStation());
    WatchingRelay relay(m_port, {"SENT", "projector"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("--password projector", relay.Port());
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    EXPECT_GT(relay.UpBytes(), 50000u) << "frames went through the relay";
    EXPECT_TRUE(relay.Seen().empty()) << relay.Seen().front();
    const std::string log = PresenterLog();
    EXPECT_NE(log.find("connection result 0 (TLS)"), std::string::npos) << log;
    EXPECT_NE(log.find("status: Presenting to 127.0.0.1\n"), std::string::npos) << "no 'not encrypted': " << log;
    EXPECT_NE(log.find("fingerprint " + StationFingerprint()), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(0, ::stat(PinsPath().c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFileText(PinsPath()).find("127.0.0.1:" + std::to_string(relay.Port()) + " "), std::string::npos);
}

// With --plain the same programs speak the plain protocol: the relay sees the messages, the status line says so.
TEST_F(PresenterStation, PlainSpeaksThePlainProtocol) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    WatchingRelay relay(m_port, {"SENT"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("--plain", relay.Port());
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    EXPECT_FALSE(relay.Seen().empty()) << "plain messages on the wire";
    EXPECT_TRUE(WaitForLog("status: Presenting to 127.0.0.1 (not encrypted)", 5)) << PresenterLog();
    EXPECT_FALSE(std::ifstream(PinsPath()).good()) << "nothing pinned without TLS";
}

// Another station (another key) at the address of a pinned one: the presenter stops after the handshake's first
// flight, sends no message and no password, shows both fingerprints, and presents once the user confirms; the new
// key is pinned from then on.
TEST_F(PresenterStation, AnotherIdentityAtAPinnedAddressIsAskedAboutBeforeAnythingIsSent) {
    ASSERT_EQ(1, StationSettings::StorePassword("projector"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    ASSERT_NO_FATAL_FAILURE(StartStation());
    const std::string before = StationFingerprint();
    WatchingRelay relay(m_port, {"SENT", "projector"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("--password projector", relay.Port());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    m_presenter.stop();
    m_station.stop();

    ForgetStationIdentity();
    ASSERT_NO_FATAL_FAILURE(StartStation()); // the same port, another key
    const std::string now = StationFingerprint();
    ASSERT_NE(before, now);
    const uint64_t upBefore = relay.UpBytes();
    ShowPicture("second", "gradient:yellow-red");
    StartPresenter("--password projector", relay.Port());
    ASSERT_TRUE(
        WaitForLog("prompt identitychanged: The station at 127.0.0.1 presents another identity than before", 20))
        << PresenterLog();
    const std::string log = PresenterLog();
    EXPECT_NE(log.find("Fingerprint before: " + before), std::string::npos) << log;
    EXPECT_NE(log.find("Fingerprint now: " + now), std::string::npos) << log;
    EXPECT_NE(log.find("another identity than before (fingerprint before " + before + ", now " + now + ")"),
              std::string::npos)
        << "said on standard error too: " << log;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A client hello, and the alert that ends the attempt: no password message, no probe, no frame.
    EXPECT_LT(relay.UpBytes() - upBefore, 1024u);
    EXPECT_TRUE(relay.Seen().empty()) << relay.Seen().front();

    ASSERT_TRUE(PressPresenterDefaultButton());
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    EXPECT_NE(PresenterLog().find("now trusted with fingerprint " + now), std::string::npos) << PresenterLog();
    EXPECT_TRUE(relay.Seen().empty()) << relay.Seen().front();
}

// A station that is pinned and whose TLS attempt is dropped (here: a plain-only listener in its place, as someone
// dropping the first packets would leave it) is not spoken to in plain: no message ever reaches the port.
TEST_F(PresenterStation, APinnedStationWhoseTlsAttemptIsDroppedIsNeverSpokenToInPlain) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    StartPresenter();
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    m_presenter.stop();
    m_station.stop();

    // The station's port, now held by a listener that closes every connection at its first bytes and notes whether
    // any of them was plain.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(m_port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at)) << m_port;
    ASSERT_EQ(0, ::listen(listener, 8));
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0}, plain{0};
    std::thread dropper([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            pollfd q{peer, POLLIN, 0};
            uint8_t first = 0;
            if (::poll(&q, 1, 2000) > 0 && ::recv(peer, &first, 1, 0) == 1) {
                ++attempts;
                plain += first == 'S';
            }
            ::close(peer);
        }
    });
    StartPresenter();
    const bool tried = PollFor([&] { return attempts >= 1; }, 15000);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // time enough for a fallback, had there been one
    stop = true;
    dropper.join();
    ::close(listener);
    EXPECT_TRUE(tried) << PresenterLog();
    EXPECT_EQ(0, plain.load()) << PresenterLog();
    EXPECT_EQ(PresenterLog().find("speaking plain"), std::string::npos) << PresenterLog();
}

// A copy written by Make Client carries the station's key and pins its listed address to it before its first
// contact: a station with another key at that address meets the identity question at the very first connection
// (here refused, with no screen to ask on), while the station itself is presented to.
TEST_F(PresenterStation, AMadeClientPinsItsStationFromTheFirstContact) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    m_station.stop();
    const std::string folder = m_dir.file("config") + "/Tervik";
    const StationIdentityResult real = LoadOrMakeStationIdentity(folder);
    ASSERT_TRUE(real.ok) << real.error;
    const std::string keyFile = folder + "/" + StationIdentity::kKeyFileName;
    const std::string certificateFile = folder + "/" + StationIdentity::kCertificateFileName;
    const std::string savedKey = ReadFileText(keyFile), savedCertificate = ReadFileText(certificateFile);

    // What Make Client's Create does: the copy with the address listed, then the station's key written into it.
    m_presenterProgram = m_dir.file("OrvanePresenter-room");
    ASSERT_EQ(clientcopy::Outcome::Written,
              clientcopy::WriteClientCopy(BinPath("OrvanePresenter"), m_presenterProgram, {"127.0.0.1"}));
    ASSERT_TRUE(embeddedkey::WriteIntoFile(m_presenterProgram, real.identity.keyHash));
    EXPECT_FALSE(std::ifstream(PinsPath()).good()) << "nothing pinned before the copy runs";

    ForgetStationIdentity();
    ASSERT_NO_FATAL_FAILURE(StartStation()); // another machine at the station's address and port
    const std::string impostor = StationFingerprint();
    ASSERT_NE(real.identity.Fingerprint(), impostor);
    StartPresenter("", 0, "offscreen");
    EXPECT_TRUE(PollFor([&] { return !m_presenter.running(); }, 20000)) << "it ends: " << PresenterLog();
    std::string log = PresenterLog();
    EXPECT_NE(log.find("Fingerprint before: " + real.identity.Fingerprint()), std::string::npos) << log;
    EXPECT_NE(log.find("Fingerprint now: " + impostor), std::string::npos) << log;
    EXPECT_EQ(log.find("connection result 0"), std::string::npos) << log;
    const auto pinned =
        StationPins(m_dir.file("state") + "/orvane").Find(StationPins::StationKey("127.0.0.1", unsigned(m_port)));
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(real.identity.keyHash, *pinned) << "the carried key stays pinned";
    m_station.stop();

    // The station itself again: the copy presents to it.
    WriteFileText(keyFile, savedKey);
    ::chmod(keyFile.c_str(), 0600);
    WriteFileText(certificateFile, savedCertificate);
    ASSERT_NO_FATAL_FAILURE(StartStation());
    ASSERT_EQ(real.identity.Fingerprint(), StationFingerprint());
    StartPresenter();
    EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    log = PresenterLog();
    EXPECT_NE(log.find("connection result 0 (TLS)"), std::string::npos) << log;
}

// --connect where no question can be shown (no screen for the window): another identity is refused, standard error
// says so with both fingerprints, and the presenter ends without having sent a message.
TEST_F(PresenterStation, WithoutAWayToAskAnotherIdentityIsRefusedOnStandardError) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    const std::string before = StationFingerprint();
    WatchingRelay relay(m_port, {"SENT"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("", relay.Port());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    m_presenter.stop();
    m_station.stop();
    const std::string pinned = ReadFileText(PinsPath());
    ASSERT_FALSE(pinned.empty());

    ForgetStationIdentity();
    ASSERT_NO_FATAL_FAILURE(StartStation());
    const std::string now = StationFingerprint();
    StartPresenter("", relay.Port(), "offscreen");
    EXPECT_TRUE(PollFor([&] { return !m_presenter.running(); }, 20000)) << "it ends: " << PresenterLog();
    const std::string log = PresenterLog();
    EXPECT_NE(log.find("Not connecting: there is no way to ask here"), std::string::npos) << log;
    EXPECT_NE(log.find("Fingerprint before: " + before), std::string::npos) << log;
    EXPECT_NE(log.find("Fingerprint now: " + now), std::string::npos) << log;
    EXPECT_EQ(log.find("connection result 0"), std::string::npos) << log;
    EXPECT_TRUE(relay.Seen().empty()) << relay.Seen().front();
    EXPECT_EQ(pinned, ReadFileText(PinsPath())) << "the old pin stays";
}

// The room's operator disconnects the presenter from the projection's menu: the presenter says so and stays away,
// half a minute later too.
TEST_F(PresenterStation, TheOperatorsDisconnectIsNotUndoneByThePresenter) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    // The projection's menu from its bottom: past the station's five items, "Disconnect NAME".
    const std::string xdotool = "DISPLAY=" + m_stationX.display() + " xdotool ";
    ASSERT_EQ(0, RunCommand(xdotool + "mousemove 600 400 click 3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(0, RunCommand(xdotool + "key Up Up Up Up Up Up Return"));
    ASSERT_TRUE(WaitForLog("prompt operatorended: The station's operator ended your presentation.", 10))
        << PresenterLog();
    const size_t after = PresenterLog().size();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const std::string log = PresenterLog();
    EXPECT_EQ(std::string::npos, log.find("connecting to", after)) << log.substr(after);
    EXPECT_EQ(std::string::npos, log.find("reconnect dialog", after)) << log.substr(after);
    EXPECT_NE(std::string::npos, log.find("status: The station's operator ended your presentation.")) << log;
    EXPECT_TRUE(m_presenter.running());
    EXPECT_TRUE(m_station.running());
}

// A link that dies without a close (the relay stops passing anything) is noticed by the presenter within 5 s: the
// station sends something every second.
TEST_F(PresenterStation, ADeadLinkIsNoticedWithinFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    WatchingRelay relay(m_port, {"never on the wire"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("", relay.Port());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    std::this_thread::sleep_for(std::chrono::seconds(3)); // a still screen: keep-alives only, and no loss
    ASSERT_EQ(std::string::npos, PresenterLog().find("stopped answering")) << PresenterLog();
    const size_t before = PresenterLog().size();
    relay.StopForwarding();
    const long long took = MsUntilLog("stopped answering", before, 10000);
    EXPECT_GE(took, 0) << PresenterLog();
    EXPECT_LE(took, 5000) << PresenterLog();
    std::printf("dead link noticed after %lld ms\n", took);
}

// The station's password check (argon2, and here 1 s of backoff after five wrong guesses from the same address) is
// the station's own work: the presenter's link measure does not take it for a slow network.
TEST_F(PresenterStation, ASlowPasswordCheckDoesNotLowerTheStartQuality) {
    ASSERT_EQ(1, StationSettings::StorePassword("projector"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    ASSERT_NO_FATAL_FAILURE(StartStation());
    for (int guess = 0; guess < 5; ++guess) {
        WirePeer wrong;
        ASSERT_TRUE(wrong.Connect(m_port));
        ASSERT_TRUE(wrong.SendPassword("guess"));
        ASSERT_TRUE(wrong.SendProbe());
        ASSERT_TRUE(PollFor([&] { return wrong.Rejections() == 1 || wrong.Closed(); }, 5000)) << guess;
    }
    StartPresenter("--password projector");
    ASSERT_TRUE(WaitForLog("reply time", 30)) << PresenterLog();
    const std::string log = PresenterLog();
    EXPECT_NE(std::string::npos, log.find("send window 12, quality 95")) << log;
    EXPECT_EQ(std::string::npos, log.find("prompt littleslow")) << log;
    EXPECT_GT(WaitForPicture(20), 38.0) << log;
}

// Without --fps and without the Screen page ever opened, the presenter sends at the rate the page shows
// preselected ("max 25 FPS") while its screen changes.
TEST_F(PresenterStation, TheFrameRateShownPreselectedIsTheOneSent) {
    m_fpsOption.clear();
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    std::atomic<bool> stop{false};
    std::thread changes([&] {
        const char* colours[] = {"#203040", "#405060", "#608020", "#a04030"};
        for (int i = 0; !stop; ++i)
            RunCommand("DISPLAY=" + m_presenterX.display() + " xsetroot -solid '" + colours[i % 4] + "'");
    });
    const size_t before = PresenterLog().size();
    std::this_thread::sleep_for(std::chrono::seconds(8));
    stop = true;
    changes.join();
    const std::string log = PresenterLog().substr(before);
    static const std::regex fps("FPS=([0-9.]+)");
    std::vector<double> rates;
    for (auto at = std::sregex_iterator(log.begin(), log.end(), fps); at != std::sregex_iterator(); ++at)
        rates.push_back(std::stod((*at)[1]));
    ASSERT_GE(rates.size(), 3u) << log;
    // The best report: a loaded machine may slow some, but 12 frames a second never reach 24.
    EXPECT_GE(*std::max_element(rates.begin(), rates.end()), 24.0) << log;
}

// With "Ask before showing a new presenter" the projector asks the room's operator first; the presenter says it
// waits. Its Show button lets the picture through; Refuse, from the menu, sends the presenter away for good.
TEST_F(PresenterStation, ANewPresenterWaitsForTheOperatorsShowOrRefuse) {
    ASSERT_EQ(1, StationSettings::SetAskBeforeShowing(1));
    for (const bool show : {true, false}) {
        SCOPED_TRACE(show ? "Show" : "Refuse");
        ASSERT_NO_FATAL_FAILURE(StartBoth());
        ASSERT_TRUE(WaitForLog("status: Waiting for the station's operator to show your presentation", 20))
            << PresenterLog();
        // What the room reads on the projector meanwhile: the question, not the picture.
        std::string text;
        const std::string png = m_dir.file("asked.png");
        EXPECT_TRUE(PollFor(
            [&] {
                RunCommand("import -display " + m_stationX.display() + " -window root " + png +
                               " >/dev/null 2>&1 && tesseract " + png + " - 2>/dev/null",
                           &text);
                return text.find("wants to present") != std::string::npos;
            },
            10000))
            << text;
        EXPECT_LT(WaitForPicture(2), 30.0) << "the presenter's screen is not shown yet";
        const std::string xdotool = "DISPLAY=" + m_stationX.display() + " xdotool ";
        if (show) {
            // The Show button itself, where the projection (the whole screen, one presenter) draws it.
            const QPoint at = HeldChoiceLayout(QRect(0, 0, kWidth, kHeight)).show.center();
            ASSERT_EQ(0, RunCommand(xdotool + "mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                                    " click 1"));
        } else {
            // Refuse from the projection's menu, whose first items answer the waiting presenter.
            ASSERT_EQ(0, RunCommand(xdotool + "mousemove 600 400 click 3"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ASSERT_EQ(0, RunCommand(xdotool + "key Down Down Return"));
        }
        if (show) {
            EXPECT_GT(WaitForPicture(20), 38.0) << PresenterLog();
            EXPECT_TRUE(WaitForLog("status: Presenting to", 10)) << PresenterLog();
        } else {
            EXPECT_TRUE(
                WaitForLog("prompt operatorended: The station's operator did not let your presentation be shown.", 10))
                << PresenterLog();
        }
        m_presenter.stop();
        m_station.stop();
    }
}

// What the room reads on the projector (tesseract on a screenshot of the station's screen).
namespace {
std::string ProjectorText(const std::string& display, const std::string& png) {
    std::string text;
    RunCommand("import -display " + display + " -window root " + png + " >/dev/null 2>&1 && tesseract " + png +
                   " - 2>/dev/null",
               &text);
    return text;
}
} // namespace

// Pause in the presenter's window: the station's picture says "Paused"; unticked, the sign goes. A presenter whose
// screen merely stands still keeps its picture without a sign, and a link that dies shows "Connection lost".
TEST_F(PresenterStation, ThePictureSaysPausedOrConnectionLostAndAStillScreenNeither) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    WatchingRelay relay(m_port, {"never on the wire"});
    ASSERT_TRUE(relay.ok());
    StartPresenter("", relay.Port());
    ASSERT_GT(WaitForPicture(20), 38.0) << PresenterLog();
    const std::string png = m_dir.file("signs.png");
    std::this_thread::sleep_for(std::chrono::seconds(4)); // a still screen for longer than the 3 s of a lost link
    std::string text = ProjectorText(m_stationX.display(), png);
    EXPECT_EQ(std::string::npos, text.find("Connection")) << text;

    // Pause: the window back from the tray (minimised here, without a tray host), then the box it starts in.
    const std::string presenterX = "DISPLAY=" + m_presenterX.display() + " ";
    const std::string toggle = presenterX + "sh -c 'w=$(xdotool search --name \"^Orvane - Client$\" | head -1); "
                                            "xdotool windowmap $w windowfocus --sync $w key --clearmodifiers space'";
    ASSERT_EQ(0, RunCommand(toggle));
    EXPECT_TRUE(PollFor(
        [&] {
            text = ProjectorText(m_stationX.display(), png);
            return text.find("Paused") != std::string::npos;
        },
        8000))
        << text << PresenterLog();
    ASSERT_EQ(0, RunCommand(toggle));
    EXPECT_TRUE(PollFor(
        [&] {
            text = ProjectorText(m_stationX.display(), png);
            return text.find("Paused") == std::string::npos;
        },
        8000))
        << text;

    relay.StopForwarding();
    EXPECT_TRUE(PollFor(
        [&] {
            text = ProjectorText(m_stationX.display(), png);
            return text.find("Connection lost") != std::string::npos;
        },
        9000))
        << text;
}

// The name a presenter announces labels its picture on the projector, as the room reads it.
TEST_F(PresenterStation, ThePictureIsLabelledWithTheNameThePresenterAnnounces) {
    ASSERT_NO_FATAL_FAILURE(StartStation());
    StartPresenter("--name 'Ada Lovelace'");
    ASSERT_GT(WaitForPicture(20), 30.0) << PresenterLog();
    const std::string png = m_dir.file("label.png");
    std::string text;
    EXPECT_TRUE(PollFor(
        [&] {
            text = ProjectorText(m_stationX.display(), png);
            return text.find("Ada Lovelace") != std::string::npos;
        },
        8000))
        << text << PresenterLog();
}

// A second presenter started on the same desktop (a client made for a station, say) does not end silently: it says
// another one runs, and the running one shows its window with a note that it is the one running.
TEST_F(PresenterStation, ASecondCopySaysAnotherRunsAndTheRunningOneShowsItself) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_TRUE(WaitForLog("status: Presenting to", 20)) << PresenterLog();
    std::string said;
    const int rc =
        RunCommand("DISPLAY=" + m_presenterX.display() + " QT_QPA_PLATFORM=xcb XDG_STATE_HOME=" + m_dir.file("state") +
                       " timeout 20 " + BinPath("OrvanePresenter") + " 2>&1",
                   &said);
    EXPECT_EQ(0, rc) << said;
    EXPECT_NE(std::string::npos, said.find("already running")) << said;
    EXPECT_TRUE(PollFor(
        [&] {
            std::string shown;
            RunCommand("DISPLAY=" + m_presenterX.display() +
                           " xdotool search --onlyvisible --name '^Orvane - Client$' 2>/dev/null",
                       &shown);
            return std::count(shown.begin(), shown.end(), '\n') >= 2; // its window and the note
        },
        5000));
    EXPECT_TRUE(m_presenter.running());
}
