// The presenter's backend factory: which backend --capture and the session's environment choose, and what the
// factory opens for it. On the test's own Xvfb display the X11 backend opens with a display control that can do
// everything and a session that is never lost; with no session bus the portal backend fails with the sentence that
// names what to install, and asks for the single instance first. Anything that opened the wrong backend, or gave a
// backend another one's display control or session, fails here.

#include "platform/portal/PortalScreenCast.h"
#include "presenter/CaptureBackends.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

void SetOrUnset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(CaptureBackendsTest, TheOptionAndTheSessionChooseWhatTheFactoryOpens) {
    testsupport::XvfbServer xvfb(1280, 720);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    testsupport::TempDir dir;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    // No bus behind this address: the portal cannot be reached, at once.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    testsupport::EnsureApp();

    const std::optional<CaptureBackend> unset;
    struct Case {
        std::optional<CaptureBackend> option;
        const char* sessionType;
        const char* waylandDisplay;
        CaptureBackend expected;
    } cases[] = {
        {unset, nullptr, nullptr, CaptureBackend::kX11},
        {unset, "x11", nullptr, CaptureBackend::kX11},
        {unset, "tty", "", CaptureBackend::kX11},
        {unset, "wayland", nullptr, CaptureBackend::kPortal},
        {unset, nullptr, "wayland-1", CaptureBackend::kPortal},
        {unset, "x11", "wayland-0", CaptureBackend::kPortal},
        {CaptureBackend::kX11, "wayland", "wayland-0", CaptureBackend::kX11},
        {CaptureBackend::kPortal, "x11", nullptr, CaptureBackend::kPortal},
        {CaptureBackend::kPortal, nullptr, nullptr, CaptureBackend::kPortal},
    };
    for (const Case& c : cases) {
        SetOrUnset("XDG_SESSION_TYPE", c.sessionType);
        SetOrUnset("WAYLAND_DISPLAY", c.waylandDisplay);
        const std::string row = std::string(c.option ? CaptureBackendName(*c.option) : "-") + " / " +
                                (c.sessionType ? c.sessionType : "-") + " / " +
                                (c.waylandDisplay ? c.waylandDisplay : "-");
        const CaptureBackend chosen = ChosenCaptureBackend(c.option);
        EXPECT_EQ(chosen, c.expected) << row;

        std::vector<std::string> log;
        std::string error;
        const ScreenBackend opened = OpenScreenBackend(
            chosen, [&](const std::string& line) { log.push_back(line); }, &error);
        if (chosen == CaptureBackend::kX11) {
            EXPECT_FALSE(OpeningAsksUser(chosen)) << row;
            ASSERT_TRUE(opened.source && opened.display && opened.session) << row << ": " << error;
            int w = 0, h = 0;
            ASSERT_TRUE(opened.source->DesktopSize(w, h)) << row;
            EXPECT_EQ(1280, w);
            EXPECT_EQ(720, h);
            const DisplayCapabilities can = opened.display->Capabilities();
            EXPECT_TRUE(can.listsMonitors && can.presentsOneMonitor && can.changesMode) << row;
            ASSERT_TRUE(opened.display->ScreenSize(w, h)) << row;
            EXPECT_EQ(1280, w);
            EXPECT_FALSE(opened.session->Lost()) << row;
            std::string restartError;
            EXPECT_TRUE(opened.session->Restart(&restartError)) << row;
            EXPECT_FALSE(opened.session->Lost()) << row;
        } else {
            EXPECT_TRUE(OpeningAsksUser(chosen)) << row << ": a second copy must not open the desktop's dialog";
            EXPECT_FALSE(opened.source) << row;
            EXPECT_NE(error.find(PortalScreenCast::MissingPortalText()), std::string::npos) << row << ": " << error;
        }
    }
}

} // namespace
