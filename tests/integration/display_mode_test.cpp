// Changing the X screen's resolution through RandR on an Xvfb display of the test's own.
#include "platform/x11/XcbDisplayMode.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

TEST(XcbDisplayMode, ShrinksToAnAskedSizeAndReportsIt) {
    testsupport::XvfbServer x(1920, 1080);
    ASSERT_TRUE(x.ok());
    // The calls below pass no display name, so DISPLAY is what leads them to this test's server;
    // it has to be set before the first of them.
    setenv("DISPLAY", x.display().c_str(), 1);
    int w = 0, h = 0;
    ASSERT_TRUE(XcbDisplayMode::ScreenSize(w, h));
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1080, h);
    ASSERT_TRUE(XcbDisplayMode::Change(1024, 768));
    ASSERT_TRUE(XcbDisplayMode::ScreenSize(w, h));
    EXPECT_EQ(1024, w);
    EXPECT_EQ(768, h);
    // Back to a size the output already has a mode for.
    ASSERT_TRUE(XcbDisplayMode::Change(1920, 1080));
    ASSERT_TRUE(XcbDisplayMode::ScreenSize(w, h));
    EXPECT_EQ(1920, w);
    // Larger than the screen's maximum is refused.
    EXPECT_FALSE(XcbDisplayMode::Change(4000, 3000));
}

TEST(XcbDisplayMode, NoDisplayIsAFailure) {
    // setenv lasts for the whole process, so this test overwrites any value an earlier one left
    // instead of relying on DISPLAY being unset.
    setenv("DISPLAY", ":9999", 1);
    int w = 0, h = 0;
    EXPECT_FALSE(XcbDisplayMode::ScreenSize(w, h));
    EXPECT_FALSE(XcbDisplayMode::Change(800, 600));
}

TEST(XcbDisplayMode, RestorePutsBackWhatAChangeReplacedAndTakesAwayTheModeItAdded) {
    testsupport::XvfbServer x(1024, 768);
    ASSERT_TRUE(x.ok());
    setenv("DISPLAY", x.display().c_str(), 1);
    // Returns xrandr's whole report as text, so one string comparison notices a leftover mode as
    // well as a different current one.
    auto modes = [&] {
        std::string out;
        testsupport::RunCommand("xrandr --display " + x.display() + " 2>/dev/null", &out);
        return out;
    };
    const std::string original = modes();
    ASSERT_NE(std::string::npos, original.find("current 1024 x 768")) << original;
    // The last case asks for the size the screen already has: Change must still succeed and fill
    // the saved state, and Restore must still accept it.
    struct Case {
        int width, height;
    } cases[] = {{1000, 700}, {640, 480}, {1024, 768}};
    for (const auto& c : cases) {
        // Declared inside the loop so that each round restores from what its own Change recorded,
        // never from an earlier round's state.
        XcbDisplayMode::Saved saved;
        ASSERT_TRUE(XcbDisplayMode::Change(c.width, c.height, &saved)) << c.width;
        ASSERT_TRUE(saved.valid);
        int w = 0, h = 0;
        ASSERT_TRUE(XcbDisplayMode::ScreenSize(w, h));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
        ASSERT_TRUE(XcbDisplayMode::Restore(saved)) << c.width;
        ASSERT_TRUE(XcbDisplayMode::ScreenSize(w, h));
        EXPECT_EQ(1024, w);
        EXPECT_EQ(768, h);
        EXPECT_EQ(original, modes()) << c.width << "x" << c.height; // the same mode list, the same current mode
    }
    // No Change has filled this one, and Restore must refuse it.
    XcbDisplayMode::Saved none;
    EXPECT_FALSE(XcbDisplayMode::Restore(none));
}
