// The station's shell as a person meets it: its command line (the real program), a port that another program
// holds, Help without a PDF viewer (the shell in this process, on the offscreen platform, which opens no
// documents), and a presenter on loopback served while nothing is shown.
#include "station/ChannelDutyTimer.h"
#include "station/ChannelList.h"
#include "station/ProjectionWindow.h"
#include "station/StationMessageBox.h"
#include "station/StationPaths.h"
#include "station/StationShell.h"

#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::BinPath;
using testsupport::MessageBoxCatcher;
using testsupport::RunCommand;
using testsupport::TempDir;

namespace {

// A listening socket on a free port of its own, as a program that is not a station would hold it.
class PortHolder {
public:
    PortHolder() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        socklen_t length = sizeof address;
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 1) == 0 &&
               getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_port = ntohs(address.sin_port);
    }
    ~PortHolder() { close(m_fd); }
    bool ok() const { return m_ok; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    bool m_ok = false;
};

class StationShellTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::EnsureApp<QApplication>(); }
    testsupport::SettingsFolder m_dir{{"xdg"}};
};

} // namespace

TEST_F(StationShellTest, HelpAndUnknownOptionsPrintTheUsageAndStartNothing) {
    const int port = 0; // any free port, were it to start
    struct Case {
        const char* args;
        int exitCode;
        bool usageOnStdout;
        bool usageOnStderr;
    };
    const Case cases[] = {
        {"--help", 0, true, false}, {"setup --help", 0, true, false}, {"--no-such-option", 2, false, true},
        {"-v", 2, false, true},     {"--port", 2, false, true},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // No display at all: had it tried to start, it would say so and end with 1 instead.
        const std::string run = "cd '" + m_dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 '" +
                                BinPath("OrvaneStation") + "' --port " + std::to_string(port) + " " + c.args;
        const int rc = RunCommand(run + " 2>/dev/null", &out);
        RunCommand(run + " 2>&1 >/dev/null", &err);
        EXPECT_EQ(c.exitCode, rc) << c.args;
        EXPECT_EQ(c.usageOnStdout, out.find("Usage: OrvaneStation") != std::string::npos) << c.args << ": " << out;
        EXPECT_EQ(c.usageOnStderr, err.find("Usage: OrvaneStation") != std::string::npos) << c.args << ": " << err;
        if (c.usageOnStdout) {
            EXPECT_EQ(StationUsage(), out) << c.args;
        }
    }
}

TEST_F(StationShellTest, APortHeldByAnotherProgramIsNamedInABoxWithTheWayOut) {
    PortHolder holder;
    ASSERT_TRUE(holder.ok());
    const int port = holder.port();
    StationOptions options;
    options.port = unsigned(port);
    options.discoveryPort = 0;
    StationShell shell(options);
    MessageBoxCatcher boxes;
    EXPECT_EQ(0, shell.run());
    ASSERT_EQ(1, boxes.texts().size());
    const QString text = boxes.texts()[0];
    EXPECT_TRUE(text.startsWith(QStringLiteral("TCP port %1 is in use by another program").arg(port)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("--port"))) << text.toStdString();
}

TEST_F(StationShellTest, StartingASecondStationSaysTheFirstRunsAndWhereItsMenuIs) {
    // Started again from the desktop's menu while one runs: the second ends, but not without a word.
    testsupport::XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok());
    TempDir first;
    testsupport::StationProcess holder(xvfb.display(), first.file("config"));
    ASSERT_TRUE(holder.Start());
    StationOptions options;
    options.port = unsigned(holder.Port());
    options.discoveryPort = unsigned(holder.DiscoveryPort());
    StationShell shell(options);
    MessageBoxCatcher boxes;
    EXPECT_EQ(0, shell.run());
    ASSERT_EQ(1, boxes.texts().size());
    const QString text = boxes.texts()[0];
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Orvane is already running on this computer (TCP port %1)").arg(holder.Port())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("F10"))) << text.toStdString();
}

TEST_F(StationShellTest, DialogsStayAboveAProjectionThatIsAlwaysOnTop) {
    StationOptions options;
    options.port = 0;
    options.discoveryPort = 0;
    StationShell shell(options);
    // Whether each dialog that opens is kept above other windows; it is closed at once.
    std::vector<bool> above;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            above.push_back(bool(dialog->windowFlags() & Qt::WindowStaysOnTopHint));
            dialog->reject();
        }
    });
    QTimer::singleShot(200, [&] {
        ASSERT_TRUE(shell.projectionWindow());
        closer.start();
        shell.openSetup(); // Always on Top is off: an ordinary dialog
        shell.projectionWindow()->runCommand(ProjectionWindow::kAlwaysOnTop);
        shell.openSetup();
        shell.openMakeClient();
        shell.showAbout();
        closer.stop();
        shell.projectionWindow()->end();
    });
    EXPECT_EQ(0, shell.run());
    EXPECT_EQ((std::vector<bool>{false, true, true, true}), above);
}

TEST_F(StationShellTest, HelpWithoutAViewerSaysWhereTheManualIs) {
    // The desktop's opener: missing (Qt's own way then finds nothing on the offscreen platform), failing as
    // xdg-open does when no program takes PDF files, or opening it.
    struct Case {
        const char* name;
        const char* opener; // the xdg-open script, or nullptr for none on the PATH
        bool box;
    };
    const Case cases[] = {
        {"no opener", nullptr, true},
        {"no PDF viewer", "#!/bin/sh\nexit 3\n", true},
        {"a viewer", "#!/bin/sh\necho \"$1\" > \"$0.part\" && /bin/mv \"$0.part\" \"$0.opened\"\n", false},
        // xdg-open without a known desktop runs the viewer itself and ends with its status: a viewer that showed
        // the manual and failed later is no missing viewer.
        {"a viewer that fails later",
         "#!/bin/sh\necho \"$1\" > \"$0.part\" && /bin/mv \"$0.part\" \"$0.opened\"\n/bin/sleep 3.5\nexit 4\n", false},
    };
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    for (const Case& c : cases) {
        TempDir bin;
        if (c.opener) {
            std::ofstream(bin.file("xdg-open")) << c.opener;
            chmod(bin.file("xdg-open").c_str(), 0755);
        }
        setenv("PATH", bin.path().c_str(), 1);
        StationShell shell(StationOptions{});
        MessageBoxCatcher boxes;
        shell.openHelp();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < (c.box ? 5000 : 1500) && boxes.texts().isEmpty() &&
               !std::filesystem::exists(bin.file("xdg-open.opened")))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        setenv("PATH", savedPath.c_str(), 1);
        // The opener has ended before the shell goes (one still running would be let go, and outlive the test).
        for (clock.restart(); clock.elapsed() < 6000;) {
            bool running = false;
            for (QProcess* opener : shell.findChildren<QProcess*>())
                running = running || opener->state() != QProcess::NotRunning;
            if (!running)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (!c.box) {
            EXPECT_TRUE(boxes.texts().isEmpty()) << c.name;
            std::ifstream opened(bin.file("xdg-open.opened"));
            std::string url;
            std::getline(opened, url);
            EXPECT_EQ(QUrl::fromLocalFile(stationpaths::UserManual()).toString(QUrl::FullyEncoded).toStdString(), url);
            continue;
        }
        ASSERT_EQ(1, boxes.texts().size()) << c.name;
        EXPECT_EQ(QString::fromStdString(StationMessageText("nohelpviewer", stationpaths::UserManual().toStdString())),
                  boxes.texts()[0]);
        EXPECT_TRUE(boxes.texts()[0].contains(stationpaths::UserManual())) << c.name;
    }
}

TEST_F(StationShellTest, APresenterIsKeptAliveWhileTheProjectionIsHidden) {
    StationOptions options;
    options.port = 0; // any free port: the shell reports the one it got
    options.discoveryPort = 0;
    StationShell shell(options);
    testsupport::ScriptedPresenter presenter; // after the shell: its sockets go through Qt's loop
    // Each step once the one before has held (polled every 50 ms); then the station ends.
    const std::vector<std::function<bool()>> steps = {
        [&] {
            // Hidden into the tray: nobody is connected yet.
            return shell.projectionWindow() && !shell.projectionWindow()->isVisible() && presenter.Start(shell.port());
        },
        // A connection is admitted at its first byte (the port tells plain from TLS by it): the probe first.
        [&] {
            if (!presenter.Connected())
                return false;
            presenter.SendProbe();
            return true;
        },
        // Past its probe it waits for a place in the admission pool until it shows a first picture.
        [&] { return shell.channels()->Count() + int(shell.channels()->Pending()) == 1; },
        // It sends no picture: the window stays hidden, and the channels' own timer keeps the presenter alive.
        [&] { return presenter.Count(wire::kKeepAlive) >= 1; },
    };
    size_t next = 0;
    bool hiddenThroughout = true;
    QTimer poll;
    poll.setInterval(50);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shell.projectionWindow())
            hiddenThroughout = hiddenThroughout && (next == 0 || !shell.projectionWindow()->isVisible());
        while (next < steps.size() && steps[next]())
            ++next;
        if (next == steps.size() || clock.elapsed() > 20000) {
            poll.stop();
            EXPECT_TRUE(shell.channelDutyTimer()->isActive());
            if (shell.projectionWindow())
                shell.projectionWindow()->end();
        }
    });
    poll.start();
    EXPECT_EQ(0, shell.run());
    EXPECT_EQ(steps.size(), next) << "step " << next << " never came true";
    EXPECT_TRUE(hiddenThroughout);
    EXPECT_FALSE(shell.channelDutyTimer()->isActive()) << "stopped with the projection window's end";
}
