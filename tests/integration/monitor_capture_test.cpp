// Presenting one monitor of a desk with two, on a real X server (Xvfb) whose monitors are defined through RandR
// (xrandr --setmonitor): the monitor list, a grab of only the chosen monitor's rectangle with the cursor relative
// to it, and the way back to the whole desktop when the monitor layout changes.

#include "common/capture/BandGrabber.h"
#include "platform/x11/XcbCaptureSource.h"
#include "platform/x11/XcbMonitorList.h"
#include "tests/support/TestClocks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using testsupport::ManualClock;
using testsupport::XDrawing;
using testsupport::XvfbServer;

namespace {

uint32_t Rgb(const CPixel& p) {
    return uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue;
}

constexpr uint32_t kOutside = 0x808080; // desktop that no monitor shows
constexpr uint32_t kLeftColour = 0x0000FF;
constexpr uint32_t kRightColour = 0x00FF00;
constexpr uint32_t kMarker = 0xFF0000; // at (10, 20) of the right monitor

// A 1920 x 1080 desktop with LEFT (1024 x 768 at 0,0) and RIGHT (896 x 600 at 1024,100); 600 rows are not a
// multiple of 16, so the right monitor's frame has padding rows.
class MonitorCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.ok()) << "Xvfb did not start";
        ASSERT_EQ(Xrandr("--setmonitor LEFT 1024/270x768/200+0+0 none"), 0);
        ASSERT_EQ(Xrandr("--setmonitor RIGHT 896/240x600/160+1024+100 none"), 0);
        m_draw = std::make_unique<XDrawing>(m_xvfb.display());
        ASSERT_TRUE(m_draw->ok());
        m_draw->Fill(0, 0, 1920, 1080, kOutside);
        m_draw->Fill(0, 0, 1024, 768, kLeftColour);
        m_draw->Fill(1024, 100, 896, 600, kRightColour);
        m_draw->Fill(1024 + 10, 100 + 20, 4, 4, kMarker);
        m_draw->MovePointer(5, 1075); // below both monitors
        std::string error;
        m_source = XcbCaptureSource::Open(m_xvfb.display().c_str(), &error);
        ASSERT_TRUE(m_source) << error;
        m_grabber = std::make_unique<BandGrabber>(*m_source, m_clock);
    }

    int Xrandr(const std::string& arguments) {
        return testsupport::RunCommand("DISPLAY=" + m_xvfb.display() + " xrandr " + arguments + " 2>&1");
    }

    BandGrabber::Result Grab(bool* sizeChanged = nullptr) {
        m_clock.now += 100;
        return m_grabber->Grab(sizeChanged);
    }

    // How many pixels of the frame's real rows have this colour.
    static int Count(const CTPImage& frame, int realRows, uint32_t rgb) {
        int n = 0;
        for (int y = 0; y < realRows; ++y)
            for (uint32_t x = 0; x < frame.Width(); ++x)
                n += Rgb(frame.GetPixel2(x, uint32_t(y))) == rgb;
        return n;
    }

    XvfbServer m_xvfb{1920, 1080};
    ManualClock m_clock;
    std::unique_ptr<XDrawing> m_draw;
    std::unique_ptr<XcbCaptureSource> m_source;
    std::unique_ptr<BandGrabber> m_grabber;
};

TEST_F(MonitorCaptureTest, ListsEachMonitorWithItsNameSizeAndPosition) {
    const std::vector<MonitorArea> monitors = m_source->Monitors();
    EXPECT_NE(std::find(monitors.begin(), monitors.end(), MonitorArea{"LEFT", 0, 0, 1024, 768}), monitors.end());
    EXPECT_NE(std::find(monitors.begin(), monitors.end(), MonitorArea{"RIGHT", 1024, 100, 896, 600}), monitors.end());
    // The settings sheet's own connection sees the same list.
    EXPECT_EQ(xcb_monitors::List(m_xvfb.display().c_str()), monitors);
    // Asked again, the names come from the source's cache and the list is the same.
    EXPECT_EQ(m_source->Monitors(), monitors);
}

TEST_F(MonitorCaptureTest, GrabsOnlyTheChosenMonitorWithRowsRaisedToAMultipleOf16) {
    ASSERT_TRUE(m_grabber->PresentMonitor("RIGHT"));
    bool sizeChanged = false;
    ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(sizeChanged);
    const CTPImage& frame = m_grabber->CurrentFrame();
    ASSERT_EQ(frame.Width(), 896u);
    ASSERT_EQ(frame.Height(), 608u);
    EXPECT_EQ(Rgb(frame.GetPixel2(10, 20)), kMarker);
    EXPECT_EQ(Rgb(frame.GetPixel2(9, 20)), kRightColour);
    EXPECT_EQ(Rgb(frame.GetPixel2(0, 0)), kRightColour);
    EXPECT_EQ(Rgb(frame.GetPixel2(895, 599)), kRightColour);
    // Its content only: nothing of the other monitor or of the desktop around it.
    EXPECT_EQ(Count(frame, 600, kRightColour) + Count(frame, 600, kMarker), 896 * 600);
    for (uint32_t y = 600; y < 608; ++y)
        for (uint32_t x = 0; x < 896; x += 31)
            ASSERT_EQ(frame.GetPixel(x, y), 0u) << "padding row " << y;
    // 600 rows: four bands of 128 and one of 88, block rows 0 ... 37.
    for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
        ASSERT_EQ(m_grabber->ChangeMap()[i], i < 40 ? 1 : 0) << "entry " << i;

    // A change on the other monitor is not seen; one on this monitor is, in its own coordinates.
    ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_FALSE(sizeChanged);
    m_draw->Fill(500, 500, 20, 20, 0xFFFFFF);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(m_grabber->LastGrabCompared());
    EXPECT_TRUE(std::none_of(m_grabber->ChangeMap(), m_grabber->ChangeMap() + BandGrabber::kChangeMapSize,
                             [](uint8_t e) { return e != 0; }));
    m_draw->Fill(1024 + 300, 100 + 300, 1, 1, 0xFFFFFF);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(Rgb(frame.GetPixel2(300, 300)), 0xFFFFFFu);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(m_grabber->ChangeMap()[i], i >= 16 && i < 24 ? 1 : 0) << "entry " << i; // band 2
    EXPECT_FALSE(m_grabber->TakeLayoutFallback());
}

TEST_F(MonitorCaptureTest, DrawsTheCursorRelativeToThePresentedMonitor) {
    m_draw->SetSolidCursor(16, 16, 0, 0, 0xFFFF, 0xFFFF, 0); // yellow
    ASSERT_TRUE(m_grabber->PresentMonitor("RIGHT"));
    struct Case {
        int x, y;           // pointer on the desktop
        int frameX, frameY; // where the cursor shows in the frame; -1: not at all
    } cases[] = {
        {1024 + 300, 100 + 200, 300, 200}, // on the right monitor
        {1024, 100, 0, 0},                 // its top-left corner
        {500, 300, -1, -1},                // on the left monitor, within the right one's rows
        {1500, 50, -1, -1},                // above the right monitor, outside both
    };
    for (const Case& c : cases) {
        m_draw->MovePointer(c.x, c.y);
        m_grabber->RefreshCursor();
        ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
        const CTPImage& frame = m_grabber->CurrentFrame();
        const int yellow = Count(frame, 600, 0xFFFF00);
        if (c.frameX < 0) {
            EXPECT_EQ(yellow, 0) << c.x << "," << c.y;
            continue;
        }
        EXPECT_EQ(yellow, 16 * 16) << c.x << "," << c.y;
        EXPECT_EQ(Rgb(frame.GetPixel2(uint32_t(c.frameX), uint32_t(c.frameY))), 0xFFFF00u);
        EXPECT_EQ(Rgb(frame.GetPixel2(uint32_t(c.frameX + 15), uint32_t(c.frameY + 15))), 0xFFFF00u);
    }
}

TEST_F(MonitorCaptureTest, AnUnknownNameOrAnEmptyOneGrabsTheWholeDesktop) {
    for (const char* name : {"NOPE", ""}) {
        EXPECT_EQ(m_grabber->PresentMonitor(name), *name == '\0') << name;
        EXPECT_FALSE(m_grabber->PresentedMonitor().has_value());
        ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
        EXPECT_EQ(m_grabber->CurrentFrame().Width(), 1920u);
        EXPECT_EQ(m_grabber->CurrentFrame().Height(), 1088u);
        EXPECT_EQ(Rgb(m_grabber->CurrentFrame().GetPixel2(1034, 120)), kMarker);
    }
}

TEST_F(MonitorCaptureTest, AChangeOfTheMonitorLayoutFallsBackToTheWholeDesktop) {
    const std::string right = "--setmonitor RIGHT 896/240x600/160+1024+100 none";
    struct Case {
        std::vector<std::string> change;
        std::vector<std::string> restore;
    } cases[] = {
        {{"--delmonitor RIGHT", "--setmonitor RIGHT 896/240x600/160+1000+100 none"}, {"--delmonitor RIGHT", right}},
        {{"--delmonitor RIGHT", "--setmonitor RIGHT 800/240x600/160+1024+100 none"}, {"--delmonitor RIGHT", right}},
        {{"--delmonitor LEFT"}, {"--setmonitor LEFT 1024/270x768/200+0+0 none"}},
        {{"--setmonitor THIRD 100/20x100/20+0+900 none"}, {"--delmonitor THIRD"}},
        {{"--delmonitor RIGHT"}, {right}},
        // The desktop itself becomes smaller.
        {{"--newmode 1280x720_t 60 1280 1281 1282 1283 720 721 722 723", "--addmode screen 1280x720_t",
          "--output screen --mode 1280x720_t"},
         {"--output screen --mode 1920x1080"}},
    };
    auto run = [&](const std::vector<std::string>& commands) {
        for (const std::string& command : commands)
            if (Xrandr(command) != 0)
                return false;
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.back());
        ASSERT_TRUE(m_grabber->PresentMonitor("RIGHT"));
        bool sizeChanged = false;
        ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
        ASSERT_EQ(m_grabber->CurrentFrame().Width(), 896u);
        ASSERT_TRUE(run(c.change));
        ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
        EXPECT_TRUE(sizeChanged); // the caller sends a key frame
        EXPECT_TRUE(m_grabber->TakeLayoutFallback());
        EXPECT_FALSE(m_grabber->TakeLayoutFallback()); // reported once
        EXPECT_FALSE(m_grabber->PresentedMonitor().has_value());
        EXPECT_EQ(m_grabber->CurrentFrame().Width(), uint32_t(c.change.size() == 3 ? 1280 : 1920));
        EXPECT_FALSE(m_grabber->LastGrabCompared());
        // It stays with the whole desktop, even once the layout is as it was.
        ASSERT_TRUE(run(c.restore));
        ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
        EXPECT_EQ(m_grabber->CurrentFrame().Width(), 1920u);
        EXPECT_FALSE(m_grabber->TakeLayoutFallback());
    }
}

TEST_F(MonitorCaptureTest, AMonitorPastTheDesktopEdgeIsRefused) {
    ASSERT_EQ(Xrandr("--setmonitor WIDE 1000/240x600/160+1024+100 none"), 0);
    EXPECT_FALSE(m_grabber->PresentMonitor("WIDE"));
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(m_grabber->CurrentFrame().Width(), 1920u);
    // The source itself refuses such a rectangle rather than asking the server for it.
    EXPECT_FALSE(m_source->BuildSurfacesAt(1024, 100, 1000, 600));
    EXPECT_TRUE(m_source->BuildSurfacesAt(1024, 100, 896, 600));
}

} // namespace
