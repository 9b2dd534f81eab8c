// Changing the X screen's resolution through RandR on an Xvfb display of the test's own.
#include "platform/x11/XcbDisplayMode.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(XcbDisplayMode, ShrinksToAnAskedSizeAndReportsIt) {
    testsupport::XvfbServer x(1920, 1080);
    ASSERT_TRUE(x.ok());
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
    setenv("DISPLAY", ":9999", 1);
    int w = 0, h = 0;
    EXPECT_FALSE(XcbDisplayMode::ScreenSize(w, h));
    EXPECT_FALSE(XcbDisplayMode::Change(800, 600));
}
