// The display as the presenter's main thread controls it. The X11 control against an Xvfb display of the test's
// own, named to the control while DISPLAY points nowhere: the monitors RandR reports, the screen size, and a mode
// the first change replaced put back after any number of changes, with nothing the changes added left behind. The
// portal's control over a stream source fed as PipeWire's thread feeds it: the stream's size, and "cannot" for all
// the rest.

#include "common/capture/StreamCaptureSource.h"
#include "platform/portal/PortalDisplayControl.h"
#include "platform/x11/DisplayModeRecord.h"
#include "platform/x11/XcbDisplayControl.h"
#include "platform/x11/XcbDisplayMode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class X11DisplayControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.ok()) << "Xvfb did not start";
        setenv("DISPLAY", ":9999", 1); // only the name given to the control reaches the test's server
    }

    std::string Xrandr(const std::string& arguments = {}) {
        std::string out;
        testsupport::RunCommand("xrandr --display " + m_xvfb.display() + " " + arguments + " 2>&1", &out);
        return out;
    }
    void ExpectSize(int width, int height) {
        int w = 0, h = 0;
        ASSERT_TRUE(m_control.ScreenSize(w, h));
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
    }

    testsupport::XvfbServer m_xvfb{1920, 1080};
    XcbDisplayControl m_control{m_xvfb.display()};
};

TEST_F(X11DisplayControlTest, CanDoEverythingAndListsTheMonitorsRandrReports) {
    const DisplayCapabilities can = m_control.Capabilities();
    EXPECT_TRUE(can.listsMonitors);
    EXPECT_TRUE(can.presentsOneMonitor);
    EXPECT_TRUE(can.changesMode);
    ExpectSize(1920, 1080);
    ASSERT_EQ(testsupport::RunCommand("xrandr --display " + m_xvfb.display() +
                                      " --setmonitor LEFT 1024/270x768/200+0+0 none"),
              0);
    ASSERT_EQ(testsupport::RunCommand("xrandr --display " + m_xvfb.display() +
                                      " --setmonitor RIGHT 896/240x600/160+1024+100 none"),
              0);
    const std::vector<MonitorArea> monitors = m_control.Monitors();
    for (const MonitorArea& expected :
         {MonitorArea{"LEFT", 0, 0, 1024, 768}, MonitorArea{"RIGHT", 1024, 100, 896, 600}})
        EXPECT_NE(std::find(monitors.begin(), monitors.end(), expected), monitors.end()) << expected.name;
}

TEST_F(X11DisplayControlTest, RestorePutsBackTheModeTheFirstChangeReplacedAndWhatEveryChangeAdded) {
    const std::string original = Xrandr();
    ASSERT_NE(std::string::npos, original.find("current 1920 x 1080")) << original;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changes;
    } cases[] = {
        {"one change", {{1024, 768}}},
        {"two sizes", {{1024, 768}, {800, 600}}},
        {"narrower but taller, and back", {{1280, 720}, {1024, 768}, {1280, 720}}},
        {"the screen's own size among them", {{1024, 768}, {1920, 1080}, {640, 480}}},
    };
    for (const Case& c : cases) {
        for (const auto& [width, height] : c.changes) {
            ASSERT_TRUE(m_control.ChangeMode(width, height)) << c.name << " " << width << "x" << height;
            ExpectSize(width, height);
        }
        ASSERT_TRUE(m_control.RestoreMode()) << c.name;
        ExpectSize(1920, 1080);
        EXPECT_EQ(original, Xrandr()) << c.name; // the same modes, the same current one
        EXPECT_FALSE(m_control.RestoreMode()) << c.name << ": the saved mode was put back already";
    }
    // A refused change saves nothing.
    EXPECT_FALSE(m_control.ChangeMode(4000, 3000));
    EXPECT_FALSE(m_control.RestoreMode());
}

// A run that changed the mode and was killed (SIGKILL: nothing of its own runs) leaves its note in the state
// folder; the next start puts the mode back exactly, modes it added included, and removes the note, unless the
// screen shows another mode by then (someone set it): that is left as it is. A run that put the mode back itself
// leaves no note.
TEST(X11DisplayControl, AModeAKilledRunLeftIsPutBackAtTheNextStart) {
    setenv("DISPLAY", ":9999", 1);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changes;
        bool restoresItself;                                       // the run puts the mode back before it ends
        std::function<void(const std::string& display)> meanwhile; // between the kill and the next start
        const char* sizeAfter;
    } cases[] = {
        {"one change", {{800, 600}}, false, {}, "current 1920 x 1080"},
        {"two changes", {{1024, 768}, {800, 600}}, false, {}, "current 1920 x 1080"},
        {"someone sets another mode meanwhile",
         {{800, 600}},
         false,
         [](const std::string& display) { ASSERT_TRUE(XcbDisplayMode::Change(1280, 720, nullptr, display.c_str())); },
         "current 1280 x 720"},
        {"the run put it back itself", {{800, 600}}, true, {}, "current 1920 x 1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::XvfbServer x(1920, 1080);
        ASSERT_TRUE(x.ok());
        testsupport::TempDir dir;
        const std::string record = dir.file("state/orvane/display-mode");
        std::string original;
        testsupport::RunCommand("xrandr --display " + x.display() + " 2>&1", &original);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t run = fork();
        if (run == 0) {
            XcbDisplayControl control(x.display(), record);
            bool ok = true;
            for (const auto& [w, h] : c.changes)
                ok = ok && control.ChangeMode(w, h);
            if (c.restoresItself)
                ok = ok && control.RestoreMode();
            const char done = ok ? 'y' : 'n';
            (void)!write(ready[1], &done, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char done = 0;
        ASSERT_EQ(read(ready[0], &done, 1), 1);
        close(ready[0]);
        ASSERT_EQ(done, 'y');
        kill(run, SIGKILL);
        waitpid(run, nullptr, 0);
        EXPECT_EQ(access(record.c_str(), F_OK) == 0, !c.restoresItself) << "the note is there while the change is";
        if (c.meanwhile)
            c.meanwhile(x.display());

        XcbDisplayControl next(x.display(), record);
        const bool expectRestore = !c.restoresItself && !c.meanwhile;
        EXPECT_EQ(next.RestoreAfterCrash(), expectRestore);
        std::string now;
        testsupport::RunCommand("xrandr --display " + x.display() + " 2>&1", &now);
        EXPECT_NE(now.find(c.sizeAfter), std::string::npos) << now;
        if (expectRestore || c.restoresItself) {
            EXPECT_EQ(now, original) << "the same modes as before, none added left behind";
        }
        EXPECT_NE(access(record.c_str(), F_OK), 0) << "no note is left";
        EXPECT_FALSE(next.RestoreAfterCrash()) << "nothing to do a second time";
    }
}

// A note for another display, or one that is not a whole record, puts nothing back.
TEST(X11DisplayControl, ANoteForAnotherDisplayOrABrokenOneRestoresNothing) {
    testsupport::XvfbServer x(1024, 768);
    ASSERT_TRUE(x.ok());
    testsupport::TempDir dir;
    const std::string record = dir.file("display-mode");
    XcbDisplayMode::Saved saved;
    ASSERT_TRUE(XcbDisplayMode::Change(800, 600, &saved, x.display().c_str()));
    displaymoderecord::Record note{":4242", saved, {}};
    const std::string text = displaymoderecord::Format(note);
    displaymoderecord::Record back;
    ASSERT_TRUE(displaymoderecord::Parse(text, &back));
    EXPECT_EQ(displaymoderecord::Format(back), text);
    for (size_t cut : {size_t(0), text.size() / 3, text.size() - 12})
        EXPECT_FALSE(displaymoderecord::Parse(text.substr(0, cut), &back)) << cut;
    ASSERT_TRUE(displaymoderecord::Write(record, note));
    XcbDisplayControl control(x.display(), record);
    EXPECT_FALSE(control.RestoreAfterCrash());
    int w = 0, h = 0;
    ASSERT_TRUE(control.ScreenSize(w, h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(access(record.c_str(), F_OK), 0) << "another display's note is kept for it";
}

TEST(X11DisplayControl, WithoutADisplayNothingCanBeAsked) {
    XcbDisplayControl control(":9999");
    int w = 0, h = 0;
    EXPECT_FALSE(control.ScreenSize(w, h));
    EXPECT_TRUE(control.Monitors().empty());
    EXPECT_FALSE(control.ChangeMode(800, 600));
    EXPECT_FALSE(control.RestoreMode());
}

TEST(PortalDisplayControl, KnowsTheStreamsSizeAndCanDoNothingElse) {
    StreamCaptureSource stream;
    PortalDisplayControl control(stream);
    const DisplayCapabilities can = control.Capabilities();
    EXPECT_FALSE(can.listsMonitors);
    EXPECT_FALSE(can.presentsOneMonitor);
    EXPECT_FALSE(can.changesMode);
    EXPECT_NE(std::string::npos, can.monitorChoiceNote.find("screen-sharing dialog")) << can.monitorChoiceNote;

    int w = -1, h = -1;
    EXPECT_FALSE(control.ScreenSize(w, h)) << "no format agreed yet";
    ASSERT_TRUE(stream.SetFormat(1280, 720, StreamPixelFormat::kBgrx));
    ASSERT_TRUE(control.ScreenSize(w, h));
    EXPECT_EQ(1280, w);
    EXPECT_EQ(720, h);
    ASSERT_TRUE(stream.SetFormat(1024, 600, StreamPixelFormat::kBgrx)); // the stream renegotiated
    ASSERT_TRUE(control.ScreenSize(w, h));
    EXPECT_EQ(1024, w);
    EXPECT_EQ(600, h);

    EXPECT_TRUE(control.Monitors().empty());
    EXPECT_FALSE(control.ChangeMode(800, 600));
    EXPECT_FALSE(control.RestoreMode());
    stream.MarkLost("the node went away");
    EXPECT_FALSE(control.ScreenSize(w, h)) << "no size once the stream is lost";
}

} // namespace
