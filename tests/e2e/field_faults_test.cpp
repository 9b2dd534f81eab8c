// Faults with both real programs on loopback, each on an Xvfb screen of its own: a presenter killed in the middle of
// a frame, a station killed and started again (the presenter offers "Connect Now" and streams again), and four
// presenters streaming for a while with the memory of every program flat. What the station shows is read back
// from its screen, so "streams again" means the picture really arrives.
//
// ORVANE_SOAK_SECONDS sets how long the four presenters stream (default 30); bench/soak runs it for minutes.

#include "common/image/CTPImage.h"
#include "common/net/WireProtocol.h"
#include "tests/support/PresenterProcess.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Near;
using testsupport::PollFor;
using testsupport::PresenterProcess;
using testsupport::SetRootColour;
using testsupport::StationProcess;
using testsupport::WirePeer;

constexpr int kStationW = 1280, kStationH = 720;
// Where the station's picture is read: away from the label and from the presenter's pointer, which stays at the
// centre of its screen.
constexpr int kSampleX = kStationW / 3, kSampleY = kStationH * 2 / 3;

class FieldFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_stationX.ok());
        m_station = std::make_unique<StationProcess>(m_stationX.display(), m_dir.file("station"));
    }

    bool Screenshot(CTPImage& out) {
        return testsupport::ImportScreenshot(m_stationX.display(), m_dir.file("shot.bmp"), out);
    }
    // True once the pixel at (x, y) of the station's screen has the colour, within timeoutMs.
    bool StationShows(int x, int y, unsigned rgb, int timeoutMs = 15000) {
        return PollFor(
            [&] {
                CTPImage shot;
                return Screenshot(shot) && Near(shot.GetPixel2(x, y), rgb);
            },
            timeoutMs);
    }
    // Paints the presenter's screen one colour, starts the presenter and waits until the station shows it.
    ::testing::AssertionResult Reaches(PresenterProcess& presenter, const std::string& display, unsigned rgb) {
        if (!SetRootColour(display, rgb))
            return ::testing::AssertionFailure() << "the presenter's screen cannot be painted";
        presenter.Start();
        if (!StationShows(kSampleX, kSampleY, rgb))
            return ::testing::AssertionFailure() << "the presenter never reached the station";
        return ::testing::AssertionSuccess();
    }

    testsupport::TempDir m_dir;
    testsupport::XvfbServer m_stationX{kStationW, kStationH};
    std::unique_ptr<StationProcess> m_station;
};

TEST_F(FieldFaultsTest, PresenterKilledInTheMiddleOfAFrame) {
    ASSERT_TRUE(m_station->Start());
    // Scripted presenters that die half-way through a frame: one with a reset, one with an orderly end.
    for (bool reset : {true, false}) {
        WirePeer p;
        ASSERT_TRUE(p.Connect(m_station->Port()));
        ASSERT_TRUE(p.Handshake());
        std::vector<uint8_t> frame = WirePeer::Message(wire::kKeyFrame, std::vector<uint8_t>(300000, 0x5A));
        ASSERT_TRUE(p.SendBytes(frame.data(), frame.size() / 2));
        if (reset)
            p.Abort();
        else
            p.Close();
    }
    // A real presenter killed while it streams a changing screen.
    testsupport::XvfbServer presenterX(kStationW, kStationH);
    ASSERT_TRUE(presenterX.ok());
    {
        PresenterProcess victim(presenterX.display(), m_dir.file("victim"), m_station->Port());
        ASSERT_TRUE(Reaches(victim, presenterX.display(), 0x30A0A0));
        std::atomic<bool> changing{true};
        std::thread painter([&] {
            for (unsigned i = 0; changing; ++i) {
                SetRootColour(presenterX.display(), 0x102030u * (i % 7));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        victim.Kill();
        changing = false;
        painter.join();
    }
    ASSERT_TRUE(m_station->Running()) << "the station died with its presenter";

    // Every place is free again: a new presenter is shown alone, on the whole screen.
    PresenterProcess next(presenterX.display(), m_dir.file("next"), m_station->Port());
    EXPECT_TRUE(Reaches(next, presenterX.display(), 0xE0C020));
    EXPECT_TRUE(StationShows(kStationW / 8, kStationH * 7 / 8, 0xE0C020, 3000)) << "not alone on the screen";
    EXPECT_TRUE(m_station->Running());
}

TEST_F(FieldFaultsTest, StationKilledAndStartedAgain) {
    ASSERT_TRUE(m_station->Start());
    testsupport::XvfbServer presenterX(kStationW, kStationH);
    ASSERT_TRUE(presenterX.ok());
    PresenterProcess presenter(presenterX.display(), m_dir.file("presenter"), m_station->Port());
    ASSERT_TRUE(Reaches(presenter, presenterX.display(), 0xC02020));

    m_station->Kill();
    EXPECT_TRUE(PollFor([&] { return presenter.WindowShown("Reconnect Projector ..."); }, 12000))
        << "the presenter does not offer to reconnect";
    ASSERT_TRUE(presenter.Running());

    ASSERT_TRUE(m_station->Start()) << "the station cannot have its port again";
    ASSERT_TRUE(SetRootColour(presenterX.display(), 0x2040D0));
    ASSERT_TRUE(presenter.PressDefaultButton("Reconnect Projector ...")) << "no \"Connect Now\" to press";
    EXPECT_TRUE(StationShows(kSampleX, kSampleY, 0x2040D0)) << "the presenter does not stream again";
    EXPECT_TRUE(presenter.Running());
}

TEST_F(FieldFaultsTest, FourPresentersWithFlatMemory) {
    const char* soak = std::getenv("ORVANE_SOAK_SECONDS");
    const int seconds = soak && std::atoi(soak) > 0 ? std::atoi(soak) : 30;
    ASSERT_TRUE(m_station->Start());
    const unsigned colours[4][2] = {
        {0xD02020, 0xB01818}, {0x20B040, 0x189030}, {0x2040D0, 0x1830B0}, {0xE0C020, 0xC0A018}};
    std::vector<std::unique_ptr<testsupport::XvfbServer>> screens;
    std::vector<std::unique_ptr<PresenterProcess>> presenters;
    for (int i = 0; i < 4; ++i) {
        screens.push_back(std::make_unique<testsupport::XvfbServer>(640, 360));
        ASSERT_TRUE(screens.back()->ok());
        SetRootColour(screens.back()->display(), colours[i][0]);
        presenters.push_back(std::make_unique<PresenterProcess>(
            screens.back()->display(), m_dir.file("p" + std::to_string(i)), m_station->Port()));
        presenters.back()->Start();
    }
    // Every screen changes twice a second, so every presenter keeps sending frames.
    std::atomic<bool> changing{true};
    std::thread painter([&] {
        for (unsigned tick = 0; changing; ++tick) {
            for (int i = 0; i < 4; ++i)
                SetRootColour(screens[size_t(i)]->display(), colours[i][tick % 2]);
            for (int w = 0; w < 10 && changing; ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // All four are shown, one in each quarter of the screen.
    auto shownColours = [&] {
        std::set<int> seen;
        CTPImage shot;
        if (!Screenshot(shot))
            return seen;
        for (int q = 0; q < 4; ++q) {
            const CPixel p =
                shot.GetPixel2((q % 2) * kStationW / 2 + kStationW / 4, (q / 2) * kStationH / 2 + kStationH / 4 + 20);
            for (int i = 0; i < 4; ++i)
                if (Near(p, colours[i][0], 40) || Near(p, colours[i][1], 40))
                    seen.insert(i);
        }
        return seen;
    };
    ASSERT_TRUE(PollFor([&] { return shownColours().size() == 4; }, 30000)) << "not every presenter is shown";

    auto memory = [&] {
        std::vector<long> kb = {m_station->RssKb()};
        for (auto& p : presenters)
            kb.push_back(p->RssKb());
        return kb;
    };
    std::this_thread::sleep_for(std::chrono::seconds(3)); // past start-up allocations
    const std::vector<long> first = memory();
    std::vector<long> peak = first;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::vector<long> now = memory();
        for (size_t i = 0; i < now.size(); ++i)
            peak[i] = std::max(peak[i], now[i]);
    }
    const std::vector<long> last = memory();
    changing = false;
    painter.join();

    std::printf("four presenters for %d s, VmRSS KiB at start / peak / end:\n", seconds);
    for (size_t i = 0; i < first.size(); ++i)
        std::printf("  %-11s %7ld / %7ld / %7ld  (%+ld)\n",
                    i == 0 ? "station" : ("presenter " + std::to_string(i)).c_str(), first[i], peak[i], last[i],
                    last[i] - first[i]);
    EXPECT_TRUE(m_station->Running());
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_GT(first[i], 0) << "program " << i << " is gone";
        EXPECT_LT(last[i] - first[i], 16 * 1024 + first[i] / 10) << "program " << i << " grows";
    }
    EXPECT_EQ(shownColours().size(), 4u) << "a presenter dropped out";
}

} // namespace
