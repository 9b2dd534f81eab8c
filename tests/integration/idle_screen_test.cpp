// The idle screen as the operator meets it: its keys and clicks (offscreen), and on an X server the state it asks
// of the window manager (the real station program on Xvfb): below every other window, never full screen.
#include "station/IdleScreen.h"

#include "tests/support/QtTestApp.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using testsupport::RunCommand;
using testsupport::TempDir;

TEST(IdleScreen, RightClickAndF10OpenTheMenuLeftClickAndEscapePutItAway) {
    testsupport::EnsureApp<QApplication>();
    IdleScreen screen;
    EXPECT_TRUE(screen.windowFlags() & Qt::WindowStaysOnBottomHint);
    EXPECT_FALSE(screen.windowFlags() & Qt::WindowStaysOnTopHint);
    int menus = 0, dismissals = 0;
    QObject::connect(&screen, &IdleScreen::menuRequested, [&] { ++menus; });
    QObject::connect(&screen, &IdleScreen::dismissed, [&] { ++dismissals; });
    struct Case {
        const char* what;
        std::function<void()> send;
        int menus, dismissals;
    };
    auto click = [&](Qt::MouseButton button) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(&screen, &press);
    };
    auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&screen, &press);
    };
    const Case cases[] = {
        {"right click", [&] { click(Qt::RightButton); }, 1, 0}, {"F10", [&] { key(Qt::Key_F10); }, 2, 0},
        {"menu key", [&] { key(Qt::Key_Menu); }, 3, 0},         {"left click", [&] { click(Qt::LeftButton); }, 3, 1},
        {"Escape", [&] { key(Qt::Key_Escape); }, 3, 2},         {"another key", [&] { key(Qt::Key_A); }, 3, 2},
    };
    for (const Case& c : cases) {
        c.send();
        EXPECT_EQ(c.menus, menus) << c.what;
        EXPECT_EQ(c.dismissals, dismissals) << c.what;
    }
}

TEST(IdleScreen, OnAnXServerItAsksToStayBelowAndSaysHowToReachTheMenu) {
    testsupport::XvfbServer xvfb(800, 600);
    ASSERT_TRUE(xvfb.ok());
    TempDir config;
    testsupport::StationProcess station(xvfb.display(), config.file("config"));
    ASSERT_TRUE(station.Start());
    // The idle screen comes after the splash's 3 seconds.
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        std::string out;
        if (RunCommand("DISPLAY=" + xvfb.display() + " xdotool search --onlyvisible --name 'waiting for a presenter'",
                       &out) == 0)
            window = out.substr(0, out.find('\n'));
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << station.ErrorOutput();
    std::string state;
    RunCommand("DISPLAY=" + xvfb.display() + " xprop -id " + window + " _NET_WM_STATE", &state);
    EXPECT_NE(std::string::npos, state.find("_NET_WM_STATE_BELOW")) << state;
    EXPECT_EQ(std::string::npos, state.find("_NET_WM_STATE_ABOVE")) << state;
    EXPECT_EQ(std::string::npos, state.find("_NET_WM_STATE_FULLSCREEN")) << state;

    // Its last line tells the operator the way to the menu; read off the screen as a person would.
    const std::string shot = config.file("idle.png");
    std::string text;
    // Both lines, from one picture: a box the station opens at its start may still cover part of the screen.
    // "Key fingerprint" is looked for by its end: OCR may read its "fi" as one ligature.
    const auto bothRead = [&] {
        return text.find("F10") != std::string::npos && text.find("ngerprint") != std::string::npos;
    };
    for (int i = 0; i < 30 && !bothRead(); ++i) {
        if (RunCommand("DISPLAY=" + xvfb.display() + " import -window root '" + shot + "'") == 0)
            RunCommand("tesseract '" + shot + "' - 2>/dev/null", &text);
        if (!bothRead())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(std::string::npos, text.find("right-click or F10")) << text;
    // Above it, the fingerprint presenters compare with what they are shown.
    EXPECT_NE(std::string::npos, text.find("ngerprint")) << text; // OCR may read "fi" as one ligature
}

// The fingerprint is one line of its own, just above the menu line, and only when the station has a key.
TEST(IdleScreen, TheFingerprintLineComesAboveTheMenuLine) {
    testsupport::EnsureApp<QApplication>();
    IdleScreen screen;
    screen.resize(1280, 720);
    screen.setLines(addresstext::IdleScreenLines("Room 101", {"10.0.0.5"}, 9779, false));
    screen.grab(); // paints
    const size_t without = screen.lineRects().size();
    screen.setFingerprint("7KQ2-M9XD-0RTV-HB4W");
    screen.grab();
    ASSERT_EQ(without + 1, screen.lineRects().size());
    const QRect fingerprint = screen.lineRects()[without - 1];
    const QRect menu = screen.lineRects().back();
    EXPECT_LT(fingerprint.top(), menu.top());
    EXPECT_GE(fingerprint.height(), 12) << "large enough to read";
    screen.setFingerprint("");
    screen.grab();
    EXPECT_EQ(without, screen.lineRects().size());
}
