// The presenter's portal client where there is no screen-cast portal: on a session bus of the test's own with
// nothing behind it, and with the real xdg-desktop-portal front end but no backend that offers ScreenCast. Both
// must end with a sentence naming what to install, at once rather than after a wait.

#include "platform/portal/PortalScreenCast.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Polls with access() every 20 ms and returns true as soon as the path exists. That shows
// existence only, not what kind of file it is. The steady clock keeps a change of system time from
// stretching or cutting the wait; a limit of zero gives false without one look.
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The tests of this suite share one private session bus and one Qt application, both made before
// the first test. s_address is the sign that the bus came up: it is set only after the socket
// appeared, and SetUp skips each test while it is empty.
class PortalScreenCastTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir;
        const std::string socket = s_dir->path() + "/bus";
        // A bus that activates nothing: only what the test starts is on it.
        std::ofstream(s_dir->file("bus.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // Both early returns leave s_address empty, so a missing dbus-daemon or a bus that never
        // opens its socket turns into skipped tests, not failures.
        if (testsupport::RunCommand("command -v dbus-daemon") != 0)
            return;
        s_bus = new testsupport::ChildProcess(
            {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + s_dir->file("bus.conf")});
        if (!WaitForFile(socket, 10s))
            return;
        // The address must be in the environment before anything asks for
        // QDBusConnection::sessionBus(), because Qt connects to the session bus once and keeps
        // that connection. Set later, the tests would talk to the user's own bus.
        s_address = "unix:path=" + socket;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s_address.c_str(), 1);
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these
        // have to outlive this function; hence static.
        static int argc = 1;
        static char name[] = "portal_screencast_test";
        static char* argv[] = {name, nullptr};
        s_app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application goes before the bus it may be connected to, and the directory holding
        // the bus socket and configuration goes last. After an early return in the setup some of
        // these are still null, which delete accepts.
        delete s_app;
        delete s_bus;
        delete s_dir;
    }
    void SetUp() override {
        if (s_address.empty())
            GTEST_SKIP() << "no dbus-daemon to run a session bus of the test's own";
    }

    static testsupport::TempDir* s_dir;
    static testsupport::ChildProcess* s_bus;
    static QCoreApplication* s_app;
    static std::string s_address;
};
testsupport::TempDir* PortalScreenCastTest::s_dir = nullptr;
testsupport::ChildProcess* PortalScreenCastTest::s_bus = nullptr;
QCoreApplication* PortalScreenCastTest::s_app = nullptr;
std::string PortalScreenCastTest::s_address;

TEST_F(PortalScreenCastTest, WithoutAPortalTheUserIsToldWhatToInstall) {
    testsupport::TempDir state;
    PortalScreenCast portal(RestoreTokenStore(state.path()), nullptr);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(portal.Begin(&error).has_value());
    // D-Bus calls commonly wait about 25 s for a reply by default, so a client that sat out such a
    // wait would miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(error.find("xdg-desktop-portal"), std::string::npos) << error;
    EXPECT_NE(error.find("xdg-desktop-portal-gnome"), std::string::npos) << error;
    // A second store on the same directory reads what the failed Begin left behind: no restore
    // token.
    EXPECT_EQ(RestoreTokenStore(state.path()).Load(), "");
}

TEST_F(PortalScreenCastTest, AFrontEndWithoutAScreenCastBackendIsNoPortalEither) {
    if (::access("/usr/libexec/xdg-desktop-portal", X_OK) != 0)
        GTEST_SKIP() << "xdg-desktop-portal is not installed";
    testsupport::TempDir portals; // no .portal file: no backend at all
    testsupport::ChildProcess frontEnd({"/usr/libexec/xdg-desktop-portal", "-r"},
                                       {"DBUS_SESSION_BUS_ADDRESS=" + s_address,
                                        "XDG_DESKTOP_PORTAL_DIR=" + portals.path(), "XDG_CURRENT_DESKTOP=orvane-test",
                                        "WAYLAND_DISPLAY=", "DISPLAY="});
    // Ready once it owns its name.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end &&
           !bus.interface()->isServiceRegistered("org.freedesktop.portal.Desktop").value())
        std::this_thread::sleep_for(50ms);
    if (!bus.interface()->isServiceRegistered("org.freedesktop.portal.Desktop").value())
        GTEST_SKIP() << "xdg-desktop-portal did not start on the test's bus";
    testsupport::TempDir state;
    std::vector<std::string> log;
    PortalScreenCast portal(RestoreTokenStore(state.path()), [&](const std::string& line) { log.push_back(line); });
    std::string error;
    EXPECT_FALSE(portal.Begin(&error).has_value());
    EXPECT_NE(error.find("No screen-cast portal"), std::string::npos) << error;
    EXPECT_TRUE(log.empty()) << log.front();
}

} // namespace
