// OrvanePresenter.exe, the Windows presenter cross-built by scripts/build-windows, run under wine on an Xvfb screen
// with openbox, presenting through GDI to the real Linux station on another Xvfb screen over loopback: the picture
// arrives, a change follows within a second, Pause shows the station's sign and Exit ends the program. The wine
// prefix is WINEPREFIX when that is set (scripts/test makes one per run), else one made once for the whole program
// (about 7 s). Sound recorded through waveIn from a PulseAudio null sink's monitor arrives at the station as the
// tone played there. Make Client writes a Windows client from the program's folder, which lists its servers. Skipped
// when the Windows program or wine is not there.
#include "common/client/WindowsClient.h"
#include "common/image/CTPImage.h"
#include "station/MakeClientDialog.h"
#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/PicturePsnr.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string WindowsProgram() {
    const char* folder = std::getenv("ORVANE_WINDOWS_DIR");
    return std::string(folder && *folder ? folder : SourcePath("build/windows")) + "/OrvanePresenter.exe";
}

bool Usable(const std::string& path) {
    return RunCommand("test -f '" + path + "' && command -v wine >/dev/null && command -v openbox >/dev/null") == 0;
}

class WindowsPresenter : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Usable(WindowsProgram()))
            return;
        s_prefix = new TempDir;
        const char* given = std::getenv("WINEPREFIX");
        if (given && *given && RunCommand(std::string("test -d '") + given + "/drive_c'") == 0) {
            s_prefixPath = given;
            return;
        }
        s_prefixPath = s_prefix->path() + "/wine";
        // One prefix for every test of this program: making it is the slow part of starting wine.
        // Its wineserver and desktop end before any test: one started here, without a display, would give every
        // later program a desktop of no screen (1024 x 768).
        RunCommand("export WINEPREFIX='" + s_prefixPath + "' WINEDEBUG=-all DISPLAY=; wineboot -i >/dev/null 2>&1; " +
                   "wineserver -w");
    }
    static void TearDownTestSuite() {
        if (s_prefix)
            RunCommand("WINEPREFIX='" + s_prefixPath + "' wineserver -k 2>/dev/null");
        delete s_prefix;
        s_prefix = nullptr;
    }

    void SetUp() override {
        if (!Usable(WindowsProgram()))
            GTEST_SKIP() << "no Windows presenter at " << WindowsProgram()
                         << " (scripts/build-windows makes it) or no wine/openbox";
        ASSERT_TRUE(m_presenterX.ok());
        ASSERT_TRUE(m_stationX.ok());
        // Without a window manager, windows wine closes stay drawn.
        m_openbox = ChildProcess({"openbox"}, {"DISPLAY=" + m_presenterX.display()});
        ShowPicture("first", "plasma:fractal");
        const std::string log = m_dir.file("station.log");
        m_station = ChildProcess(
            {BinPath("OrvaneStation"), "--verbose", "--port", "0", "--discovery-port", "0"},
            {"DISPLAY=" + m_stationX.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + m_dir.file("config")}, log);
        StationPorts ports;
        ASSERT_TRUE(WaitForStationPorts(log, ports, 15000, &m_station)) << ReadFileText(log);
        m_port = ports.tcp;
        m_discoveryPort = ports.discovery;
    }

    void TearDown() override {
        if (s_prefix)
            RunCommand("WINEPREFIX='" + Prefix() + "' wineserver -k 2>/dev/null");
        m_presenter.stop();
        m_station.stop();
        m_openbox.stop();
    }

    static std::string Prefix() { return s_prefixPath; }
    // The start of a command line that runs a Windows program on the presenter's screen (a wine desktop started
    // without a screen would serve every later program a screen of its own size).
    std::string WineCommand() const {
        return "DISPLAY=" + m_presenterX.display() + " WINEPREFIX='" + Prefix() + "' WINEDEBUG=-all wine ";
    }

    // A desktop with flat areas, text and a photo-like region, as the root window's background.
    void ShowPicture(const std::string& name, const std::string& photo, const std::string& paper = "#f0f0e0") {
        const std::string png = m_dir.file(name + ".png");
        const std::string cmd = "/usr/bin/convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " xc:'#2050a0' -fill '" + paper + "' -draw 'rectangle 80,80 620,640' -fill black " +
                                "-pointsize 28 -annotate +110+160 'Quarterly figures " + name + "' " +
                                "-annotate +110+220 'Revenue 1,234,567' \\( -size 480x360 -seed 5 " + photo +
                                " \\) -geometry +700+200 -composite " + png;
        ASSERT_EQ(0, RunCommand(cmd)) << cmd;
        RunCommand("DISPLAY=" + m_presenterX.display() + " /usr/bin/display -window root " + png);
    }

    void StartPresenter() {
        const std::string cmd = "exec wine '" + WindowsProgram() + "' --server 127.0.0.1 --port " +
                                std::to_string(m_port) + " --discovery-port " + std::to_string(m_discoveryPort) +
                                " --fps 25 --connect --verbose --capture gdi 2>" + m_dir.file("presenter.log");
        m_presenter = ChildProcess({"sh", "-c", cmd}, {"DISPLAY=" + m_presenterX.display(), "WINEPREFIX=" + Prefix(),
                                                       "WINEDEBUG=-all", "LOCALAPPDATA=", "QT_QPA_PLATFORM=windows"});
    }

    std::string PresenterLog() { return ReadFileText(m_dir.file("presenter.log")); }

    // PSNR of the station's picture against the presenter's screen, below wine's tray window at the top and away
    // from the pointer; 0 when a screenshot failed.
    double PictureMatch(std::vector<Rect> leaveOut = {}) {
        CTPImage presenter, station;
        if (!ImportScreenshot(m_presenterX.display(), m_dir.file("p.bmp"), presenter) ||
            !ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station) ||
            station.Width() != uint32_t(kWidth) || presenter.Width() != uint32_t(kWidth))
            return 0;
        leaveOut.push_back({0, 0, 200, 60});
        return Psnr(station, presenter, 0, leaveOut);
    }

    double WaitForMatch(int ms, double wanted, std::vector<Rect> leaveOut = {}) {
        double best = 0;
        PollFor(
            [&] {
                best = PictureMatch(leaveOut);
                return best >= wanted;
            },
            ms, 100);
        return best;
    }

    // The presenter's small window, brought back by a click on its icon in wine's tray: its id and geometry.
    bool ShowPresenterWindow(std::string& id, int& x, int& y, int& width, int& height) {
        const std::string xdotool = "DISPLAY=" + m_presenterX.display() + " xdotool ";
        std::string out;
        if (RunCommand(xdotool + "search --onlyvisible --name '^Orvane - Client$' 2>/dev/null", &out) != 0)
            RunCommand(xdotool + "search --name '^Wine System Tray$' mousemove --window %1 10 10 click 1 2>/dev/null");
        std::string geometry;
        bool shown = PollFor(
            [&] {
                geometry.clear();
                return RunCommand(xdotool + "search --onlyvisible --name '^Orvane - Client$' getwindowgeometry "
                                            "--shell 2>/dev/null",
                                  &geometry) == 0 &&
                       geometry.find("WIDTH=") != std::string::npos;
            },
            5000, 200);
        if (!shown)
            return false;
        // The window grows once its frame rate line arrives: the geometry counts when it has stayed the same.
        std::string before;
        shown = PollFor(
            [&] {
                before = geometry;
                geometry.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                return RunCommand(xdotool + "search --onlyvisible --name '^Orvane - Client$' getwindowgeometry "
                                            "--shell 2>/dev/null",
                                  &geometry) == 0 &&
                       geometry == before;
            },
            8000, 0);
        if (!shown)
            return false;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "WINDOW")
                id = value;
            else if (key == "X")
                x = std::atoi(value.c_str());
            else if (key == "Y")
                y = std::atoi(value.c_str());
            else if (key == "WIDTH")
                width = std::atoi(value.c_str());
            else if (key == "HEIGHT")
                height = std::atoi(value.c_str());
        }
        return !id.empty();
    }

    // A click at (x, y) on the screen.
    void Click(int x, int y) {
        RunCommand("DISPLAY=" + m_presenterX.display() + " xdotool mousemove " + std::to_string(x) + " " +
                   std::to_string(y) + " click 1");
    }

    static TempDir* s_prefix;
    static std::string s_prefixPath;
    TempDir m_dir;
    XvfbServer m_presenterX{kWidth, kHeight};
    XvfbServer m_stationX{kWidth, kHeight};
    ChildProcess m_openbox;
    ChildProcess m_station;
    ChildProcess m_presenter;
    int m_port = 0;
    int m_discoveryPort = 0;
};

TempDir* WindowsPresenter::s_prefix = nullptr;
std::string WindowsPresenter::s_prefixPath;

TEST_F(WindowsPresenter, PresentsThroughGdiAndFollowsChangesPausesAndExits) {
    StartPresenter();
    ASSERT_TRUE(PollFor([&] { return PresenterLog().find("status: Presenting to") != std::string::npos; }, 30000, 200))
        << PresenterLog();
    EXPECT_NE(PresenterLog().find("(TLS)"), std::string::npos) << "the Windows presenter speaks TLS as well";
    const double first = WaitForMatch(15000, 30.0);
    EXPECT_GE(first, 30.0) << PresenterLog();

    // A change on the presenter's screen reaches the station within a second.
    ShowPicture("second", "plasma:fractal", "#30c030");
    const auto changed = std::chrono::steady_clock::now();
    CTPImage station;
    const bool followed = PollFor(
        [&] {
            return ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station) &&
                   Near(station.GetPixel2(300, 500), 0x30c030, 40);
        },
        5000, 50);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed);
    ASSERT_TRUE(followed) << "the change never arrived";
    EXPECT_LT(took.count(), 1000) << "the change took " << took.count() << " ms";
    EXPECT_GE(WaitForMatch(10000, 30.0), 30.0);

    // Pause: the station covers the picture with its sign; unpaused, the picture matches again.
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(ShowPresenterWindow(id, x, y, width, height)) << "the window did not come back from wine's tray";
    const Rect window{x - 10, y - 30, x + width + 10, y + height + 10};
    EXPECT_GE(WaitForMatch(10000, 30.0, {window}), 30.0);
    // The bottom row: "Pause" at the left, "Exit" at the right.
    const int rowY = y + height - 44;
    Click(x + 15, rowY);
    const Rect sign{kWidth / 2 - 150, kHeight / 2 - 50, kWidth / 2 + 150, kHeight / 2 + 50};
    CTPImage presenterShot;
    EXPECT_TRUE(PollFor(
        [&] {
            if (!ImportScreenshot(m_stationX.display(), m_dir.file("s.bmp"), station) ||
                !ImportScreenshot(m_presenterX.display(), m_dir.file("p.bmp"), presenterShot))
                return false;
            // Only the sign's rectangle counts: it must differ from the presenter's screen.
            std::vector<Rect> outside = {{0, 0, kWidth, sign.y0},
                                         {0, sign.y1, kWidth, kHeight},
                                         {0, sign.y0, sign.x0, sign.y1},
                                         {sign.x1, sign.y0, kWidth, sign.y1},
                                         window};
            return Psnr(station, presenterShot, 0, outside) < 15.0;
        },
        5000, 200))
        << "no sign on the station while paused";
    Click(x + 15, rowY);
    EXPECT_GE(WaitForMatch(10000, 30.0, {window}), 30.0) << "the picture is back once unpaused";

    // Exit ends the program.
    // Exit, and Yes (the default button) to the question whether to end the presentation.
    Click(x + width - 50, rowY);
    const std::string question = "export DISPLAY=" + m_presenterX.display() +
                                 "; w=\"$(xdotool search --onlyvisible --name '^Orvane - Client$' 2>/dev/null | "
                                 "sort -n | tail -1)\"; [ -n \"$w\" ] && [ \"$w\" != " +
                                 id + " ] && xdotool windowfocus \"$w\" && xdotool key --clearmodifiers Return";
    EXPECT_TRUE(PollFor([&] { return RunCommand(question + " 2>/dev/null") == 0; }, 5000, 300))
        << "no question after Exit";
    EXPECT_GE(m_presenter.wait(15000), 0) << "still running after Exit";
}

TEST_F(WindowsPresenter, PrintsItsVersionAndItsServerList) {
    std::string out;
    ASSERT_EQ(0, RunCommand(WineCommand() + "'" + WindowsProgram() + "' --version 2>&1", &out));
    EXPECT_NE(out.find("OrvanePresenter Version"), std::string::npos) << out;
    EXPECT_EQ(0, RunCommand(WineCommand() + "'" + WindowsProgram() + "' --list-servers 2>&1", &out));
    EXPECT_EQ(2, RunCommand(WineCommand() + "'" + WindowsProgram() + "' --no-such-option 2>&1", &out))
        << "an unknown option is refused: " << out;
}

TEST_F(WindowsPresenter, MakeClientWritesAWindowsClientThatListsItsServers) {
    testsupport::EnsureApp<QApplication>();
    const std::string folder = WindowsProgram().substr(0, WindowsProgram().rfind('/'));
    MakeClientDialog d(QString::fromStdString(BinPath("OrvanePresenter")), {"10.1.2.3", "beamer.local"});
    auto* kind = d.findChild<QComboBox*>(QStringLiteral("clientKind"));
    ASSERT_NE(kind, nullptr);
    auto* model = qobject_cast<QStandardItemModel*>(kind->model());
    ASSERT_NE(model, nullptr);
    d.setWindowsTemplate(QString::fromStdString(m_dir.file("nowhere")));
    EXPECT_FALSE(model->item(1)->isEnabled()) << "no Windows client without the Windows program";
    d.setWindowsTemplate(QString::fromStdString(folder));
    ASSERT_TRUE(model->item(1)->isEnabled());
    d.setClientKind(MakeClientDialog::ClientKind::Windows);
    const std::string out = m_dir.file("Room client");
    d.findChild<QLineEdit*>(QStringLiteral("outputPath"))->setText(QString::fromStdString(out));
    MessageBoxCatcher boxes;
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Create"))
            b->click();
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].contains(QStringLiteral("OrvanePresenter.exe"))) << boxes.texts()[0].toStdString();
    ASSERT_TRUE(windowsclient::IsProgramFolder(out));
    EXPECT_TRUE(RunCommand("test -f '" + out + "/platforms/qwindows.dll' && test -f '" + out + "/Qt6Core.dll'") == 0)
        << "the DLLs and plugins are beside the program";

    std::string listed;
    ASSERT_EQ(0, RunCommand(WineCommand() + "'" + out + "/OrvanePresenter.exe' --list-servers 2>/dev/null", &listed));
    listed.erase(std::remove(listed.begin(), listed.end(), '\r'), listed.end());
    EXPECT_EQ(listed, "10.1.2.3\nbeamer.local\n");

    // And it presents to the station it was written for, through desktop duplication, which wine does not have:
    // the capture falls back to GDI by itself.
    const std::string cmd = "exec wine '" + out + "/OrvanePresenter.exe' --server 127.0.0.1 --port " +
                            std::to_string(m_port) + " --discovery-port " + std::to_string(m_discoveryPort) +
                            " --connect --verbose 2>" + m_dir.file("presenter.log");
    m_presenter = ChildProcess({"sh", "-c", cmd}, {"DISPLAY=" + m_presenterX.display(), "WINEPREFIX=" + Prefix(),
                                                   "WINEDEBUG=-all", "LOCALAPPDATA=", "QT_QPA_PLATFORM=windows"});
    EXPECT_TRUE(PollFor([&] { return PresenterLog().find("status: Presenting to") != std::string::npos; }, 30000, 200))
        << PresenterLog();
    EXPECT_NE(PresenterLog().find("capture through dxgi"), std::string::npos) << PresenterLog();
    EXPECT_NE(PresenterLog().find("desktop duplication: DuplicateOutput"), std::string::npos) << PresenterLog();
    EXPECT_NE(PresenterLog().find("capture through GDI"), std::string::npos) << PresenterLog();
    EXPECT_GE(WaitForMatch(15000, 30.0), 30.0) << "the fallback's picture arrives";
}

TEST_F(WindowsPresenter, SoundRecordedThroughWaveInPlaysAtTheStation) {
    constexpr double kToneHz = 600.0;
    constexpr int kRate = 8000;
    PulseAudioServer pa;
    ASSERT_TRUE(pa.ok());
    WriteSineFile(pa.folder("tone.raw"), kToneHz, kRate, 40.0);
    ChildProcess microphone = pa.Play("room", pa.folder("tone.raw"), kRate);
    ChildProcess hum = pa.Play("speakers", "/dev/zero", kRate); // keeps the speakers' monitor running
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("room.monitor"));
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("speakers.monitor"));
    // wine's sound driver records from the server's default source.
    ASSERT_EQ(0, RunCommand(pa.Shell("pactl set-default-source room.monitor")));
    ChildProcess listener = pa.Record("speakers.monitor", pa.folder("heard.raw"), kRate);

    // A station that plays to the speakers, in place of the fixture's silent one.
    m_station.stop();
    std::vector<std::string> stationEnv = pa.environment();
    stationEnv.insert(stationEnv.end(), {"DISPLAY=" + m_stationX.display(), "QT_QPA_PLATFORM=xcb",
                                         "XDG_CONFIG_HOME=" + m_dir.file("config"), "PULSE_SINK=speakers"});
    const std::string log = m_dir.file("sound-station.log");
    m_station = ChildProcess({BinPath("OrvaneStation"), "--port", "0", "--discovery-port", "0"}, stationEnv, log);
    StationPorts ports;
    ASSERT_TRUE(WaitForStationPorts(log, ports, 15000, &m_station)) << ReadFileText(log);

    std::string environment;
    for (const std::string& e : pa.environment())
        environment += "'" + e + "' ";
    const std::string cmd = "exec env " + environment + "wine '" + WindowsProgram() + "' --server 127.0.0.1 --port " +
                            std::to_string(ports.tcp) + " --discovery-port " + std::to_string(ports.discovery) +
                            " --audio --connect --verbose --capture gdi 2>" + m_dir.file("presenter.log");
    m_presenter = ChildProcess({"sh", "-c", cmd}, {"DISPLAY=" + m_presenterX.display(), "WINEPREFIX=" + Prefix(),
                                                   "WINEDEBUG=-all", "LOCALAPPDATA=", "QT_QPA_PLATFORM=windows"});
    ASSERT_TRUE(PollFor([&] { return PresenterLog().find("status: Presenting to") != std::string::npos; }, 30000, 200))
        << PresenterLog();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    listener.stop();
    const HeardTone tone = AnalyseTone(ReadRawFile(pa.folder("heard.raw")), kRate, kToneHz);
    ASSERT_TRUE(tone.heard) << "nothing reached the speakers\n" << PresenterLog();
    EXPECT_GT(tone.soundSeconds(), 3.0);
    EXPECT_NEAR(tone.hz, kToneHz, 3.0);
    std::printf("waveIn under wine: %.0f Hz heard, longest gap %d ms, %.1f s of sound\n", tone.hz, tone.longestGapMs,
                tone.soundSeconds());
}

TEST_F(WindowsPresenter, ASecondCopyLeavesTheScreenToTheFirst) {
    const std::string first = "exec wine '" + WindowsProgram() + "' --verbose 2>" + m_dir.file("presenter.log");
    m_presenter = ChildProcess({"sh", "-c", first}, {"DISPLAY=" + m_presenterX.display(), "WINEPREFIX=" + Prefix(),
                                                     "WINEDEBUG=-all", "LOCALAPPDATA=", "QT_QPA_PLATFORM=windows"});
    const std::string windows = "DISPLAY=" + m_presenterX.display() +
                                " xdotool search --onlyvisible --name '^Orvane - Client$' 2>/dev/null | wc -l";
    std::string count;
    ASSERT_TRUE(PollFor(
        [&] {
            count.clear();
            return RunCommand(windows, &count) == 0 && std::atoi(count.c_str()) == 1;
        },
        30000, 300))
        << "the first copy's sheet did not show";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(0, RunCommand("timeout 30 env QT_QPA_PLATFORM=windows LOCALAPPDATA= " + WineCommand() + "'" +
                            WindowsProgram() + "' 2>/dev/null"))
        << "the second copy ends by itself";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    count.clear();
    RunCommand(windows, &count);
    EXPECT_EQ(std::atoi(count.c_str()), 1) << "one sheet, the first copy's";
    EXPECT_TRUE(m_presenter.running());
}

} // namespace
