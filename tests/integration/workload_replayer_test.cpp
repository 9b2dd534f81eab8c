// The whole-system benchmark's workload replayer on an Xvfb screen of its own: recorded PNG pictures land on
// the root window whole and in their own colours, in order and looping, over any window on the screen, and
// pictures of another size than the screen are refused.

#include "bench/RootWindow.h"
#include "bench/WorkloadReplayer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kW = 320, kH = 200;

// Reads one pixel (0xRRGGBB) of the root window.
uint32_t RootPixel(const std::string& display, int x, int y) {
    return RootWindow(display).Pixel(x, y);
}

// A picture whose top half is one colour and bottom half another, so a picture put in several requests shows
// both halves in the right places.
void WritePicture(const std::string& path, QRgb top, QRgb bottom, int w = kW, int h = kH) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w, h / 2, QColor(top));
    p.fillRect(0, h / 2, w, h - h / 2, QColor(bottom));
    p.end();
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

} // namespace

TEST(WorkloadReplayer, ShowsThePicturesInOrderInTheirOwnColoursAndLoops) {
    testsupport::TempDir dir;
    WritePicture(dir.file("frame-001.png"), 0xC02010, 0x1040E0);
    WritePicture(dir.file("frame-002.png"), 0x20B040, 0xF0E020);
    WritePicture(dir.file("notes.txt"), 0, 0); // PNG bytes, but not named .png: left out
    testsupport::XvfbServer x(kW, kH);
    ASSERT_TRUE(x.ok());
    // A window of another client on the screen: the pictures cover it too.
    xcb_connection_t* other = xcb_connect(x.display().c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const xcb_window_t window = xcb_generate_id(other);
    const uint32_t white = screen->white_pixel;
    xcb_create_window(other, XCB_COPY_FROM_PARENT, window, screen->root, 20, 10, 100, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
    xcb_map_window(other, window);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    ASSERT_EQ(RootPixel(x.display(), 40, 20), 0xFFFFFFu);
    const WorkloadPictures pictures(dir.path());
    ASSERT_EQ(pictures.size(), 2u);
    WorkloadReplayer replayer(x.display(), pictures);
    ASSERT_TRUE(replayer.ok()) << replayer.error();

    // Start shows the first picture before it returns; at 2 a second the second follows half a second later.
    replayer.Start(2);
    EXPECT_EQ(RootPixel(x.display(), 40, 20), 0xC02010u);
    EXPECT_EQ(RootPixel(x.display(), kW - 1, kH - 1), 0x1040E0u);
    ASSERT_TRUE(testsupport::PollFor([&] { return RootPixel(x.display(), 5, 5) == 0x20B040u; }, 3000));
    EXPECT_EQ(RootPixel(x.display(), 5, kH - 5), 0xF0E020u);
    // And round again.
    ASSERT_TRUE(testsupport::PollFor([&] { return RootPixel(x.display(), 5, 5) == 0xC02010u; }, 3000));
    replayer.Stop();
    EXPECT_GE(replayer.Shown(), 3u);

    // As fast as the server takes them: many pictures in a short time, and Stop ends it.
    replayer.Start(0);
    ASSERT_TRUE(testsupport::PollFor([&] { return replayer.Shown() >= 20; }, 10000));
    replayer.Stop();
    const uint64_t shown = replayer.Shown();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(replayer.Shown(), shown);
    xcb_disconnect(other);
}

TEST(WorkloadReplayer, RefusesPicturesOfAnotherSizeThanTheScreenAndAnEmptyFolder) {
    testsupport::TempDir dir;
    WritePicture(dir.file("frame-001.png"), 0x808080, 0x808080, kW / 2, kH);
    testsupport::XvfbServer x(kW, kH);
    ASSERT_TRUE(x.ok());
    const WorkloadPictures pictures(dir.path());
    WorkloadReplayer replayer(x.display(), pictures);
    EXPECT_FALSE(replayer.ok());
    EXPECT_NE(replayer.error().find("pictures are 160 x 200, the screen 320 x 200 x 24"), std::string::npos)
        << replayer.error();

    testsupport::TempDir empty;
    const WorkloadPictures none(empty.path());
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(WorkloadReplayer(x.display(), none).ok());
}
