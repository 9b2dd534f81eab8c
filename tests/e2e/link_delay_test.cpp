// Both real programs through a link with a one-way delay in each direction (a delaying relay on loopback: this
// kernel has no netem). The probe's reply time decides the presenter's send window, quality and frame rate; from
// 100 ms on it asks whether to go on ("littleslow"), and after Yes it keeps streaming at the lower rate.

#include "common/text/PresenterMessages.h"
#include "tests/support/DelayRelay.h"
#include "tests/support/PresenterProcess.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include "common/image/CTPImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

namespace {

using testsupport::Near;
using testsupport::PollFor;
using testsupport::ReadFileText;

constexpr int kW = 1024, kH = 768;

// The last frame rate of the presenter's statistics line, -1 when there is none yet.
double LastFps(const std::string& log) {
    static const std::regex fps("FPS=([0-9.]+)");
    double last = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), fps); it != std::sregex_iterator(); ++it)
        last = std::atof((*it)[1].str().c_str());
    return last;
}

TEST(LinkDelayTest, ReplyTimeDecidesAndStreamingGoesOn) {
    // The frame rate a decision sets takes effect at the next start of the capture thread; on this connection the
    // send window bounds the rate: at most window frames per round trip.
    struct Case {
        int oneWayMs;
        bool asks;     // the slow-link question
        double maxFps; // what the decided send window allows at this round trip (25: the chosen rate)
    } cases[] = {
        {0, false, 25},   // reply well under 50 ms: nothing changes
        {35, false, 25},  // about 70 ms: send window 6, quality 45
        {150, true, 14},  // about 300 ms: send window 4 (13.3 frames a second), the question
        {250, true, 4.5}, // about 500 ms: send window 2 (4 frames a second), the question
    };
    testsupport::TempDir dir;
    testsupport::XvfbServer stationX(kW, kH), presenterX(kW, kH);
    ASSERT_TRUE(stationX.ok() && presenterX.ok());
    testsupport::StationProcess station(stationX.display(), dir.file("station"));
    ASSERT_TRUE(station.Start());
    auto stationShows = [&](unsigned rgb, int timeoutMs) {
        const std::string shot = dir.file("shot.bmp");
        return PollFor(
            [&] {
                CTPImage img;
                return testsupport::ImportScreenshot(stationX.display(), shot, img) &&
                       Near(img.GetPixel2(kW / 3, kH * 2 / 3), rgb);
            },
            timeoutMs);
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("one-way delay " + std::to_string(c.oneWayMs) + " ms");
        testsupport::DelayRelay link(station.Port(), c.oneWayMs);
        ASSERT_TRUE(link.ok());
        const unsigned first = 0x20A040 + unsigned(run) * 0x300000, second = 0x2040C0 + unsigned(run) * 0x003000;
        ASSERT_TRUE(testsupport::SetRootColour(presenterX.display(), first));
        const std::string log = dir.file("presenter" + std::to_string(run++) + ".log");
        testsupport::PresenterProcess presenter(presenterX.display(), dir.file("p" + std::to_string(run)), link.Port());
        presenter.Start(log);
        const std::string title = PresenterMessages().lookup("tittle");
        if (c.asks) {
            ASSERT_TRUE(
                PollFor([&] { return ReadFileText(log).find("prompt littleslow") != std::string::npos; }, 10000))
                << ReadFileText(log);
            // A box that has just appeared may not take the key yet: press Yes until the question goes.
            EXPECT_TRUE(PollFor(
                [&] {
                    presenter.PressDefaultButton(title);
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return ReadFileText(log).find("prompt littleslow") != std::string::npos &&
                           LastFps(ReadFileText(log)) >= 0;
                },
                8000))
                << "Yes does not end the question\n"
                << ReadFileText(log);
        }
        EXPECT_TRUE(stationShows(first, 15000)) << "no picture through the link\n" << ReadFileText(log);
        ASSERT_TRUE(testsupport::SetRootColour(presenterX.display(), second));
        EXPECT_TRUE(stationShows(second, 10000)) << "streaming stopped";
        // A second or two of statistics at the rate the decision allows.
        ASSERT_TRUE(PollFor([&] { return LastFps(ReadFileText(log)) >= 0; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const std::string text = ReadFileText(log);
        EXPECT_EQ(text.find("prompt littleslow") != std::string::npos, c.asks) << text;
        EXPECT_LE(LastFps(text), c.maxFps + 0.6) << text;
        EXPECT_GT(LastFps(text), 0.5) << text;
        EXPECT_TRUE(presenter.Running());
        presenter.Kill();
        ASSERT_TRUE(PollFor([&] { return station.Running(); }, 100));
    }
}

} // namespace
