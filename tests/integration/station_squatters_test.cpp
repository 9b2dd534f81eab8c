// When all four places are taken, a newcomer on loopback displaces the presenter that has gone longest without
// sending a frame, once that one has been frameless for 10 seconds; before that, or when everyone streams, the
// newcomer is turned away. An address the operator disconnected is refused for two minutes. The channels' steady clock
// is a test clock, so every time here is exact.

#include "common/net/WireProtocol.h"
#include "station/ChannelList.h"
#include "station/ChannelListProjection.h"
#include "station/PlaceWaitList.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/StationChannelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::Settle;
using testsupport::WaitFor;

class StationSquattersTest : public testsupport::StationChannelFixture {
protected:
    void AdjustHooks(StationChannelHooks& hooks) override {
        hooks.steadyMs = [this] { return m_clockMs.load(); };
    }

    // Sends one frame at the station's time `atMs` and waits until the station has taken it.
    void FrameAt(ScriptedPresenter& p, int64_t atMs) {
        m_clockMs = atMs;
        const int before = p.Count(wire::kFrameAcknowledgement);
        p.SendFrame(wire::kKeyFrame, 100);
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) > before; }));
    }

    std::atomic<int64_t> m_clockMs{1'000'000};
};

TEST_F(StationSquattersTest, ANewcomerDisplacesThePresenterFramelessLongestAfterTenSeconds) {
    StationSettings::SetNeedPassword(0);
    StationSettings::SetMultiScreen(1);
    struct Case {
        const char* name;
        int64_t frameAtMs[4]; // after admission; -1: never sent one
        int64_t newcomerAtMs;
        int displaced; // the presenter that gives way, -1 when the newcomer is turned away
    } cases[] = {
        {"none ever sent a frame, one millisecond short of 10 s", {-1, -1, -1, -1}, 9999, -1},
        {"frameless 6 to 9 s each", {6000, 7000, 8000, 9000}, 15000, -1},
        {"frameless 9.999 to 12.999 s: the longest gives way", {1000, 2000, 3000, 4000}, 13999, 0},
        {"the oldest frame is the third one's", {3000, 2000, 1000, 4000}, 14000, 2},
        {"the longest is the last admitted", {4000, 3000, 2000, 1000}, 14000, 3},
        {"one never sent a frame, the others stream", {13000, -1, 13500, 13900}, 14000, 1},
        {"all stream", {13000, 13200, 13500, 13900}, 14000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t admittedAt = m_clockMs.load();
        for (int i = 0; i < 4; ++i)
            ConnectAuthenticated();
        ASSERT_EQ(m_channels->Count(), 4);
        // The frames in the order of their times, each at its own time.
        for (int64_t t = 0; t <= c.newcomerAtMs; t += 100)
            for (int i = 0; i < 4; ++i)
                if (c.frameAtMs[i] == t)
                    FrameAt(*m_presenters[size_t(i)], admittedAt + t);
        m_clockMs = admittedAt + c.newcomerAtMs;

        m_presenters.push_back(std::make_unique<ScriptedPresenter>());
        ScriptedPresenter& newcomer = *m_presenters.back();
        ASSERT_TRUE(newcomer.Start(m_port));
        ASSERT_TRUE(WaitFor([&] { return newcomer.Connected(); }));
        newcomer.SendProbe(); // it asks for a place when it passes its access check: with its first key frame
        newcomer.SendFrame(wire::kKeyFrame, 16);
        ASSERT_TRUE(WaitFor([&] {
            if (newcomer.closed)
                return true;
            for (int i = 0; i < 4; ++i)
                if (m_presenters[size_t(i)]->closed)
                    return true;
            return false;
        }));
        Settle(100); // a second close would show by now
        EXPECT_EQ(newcomer.closed, c.displaced < 0) << "the newcomer turned away";
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m_presenters[size_t(i)]->closed, i == c.displaced) << "presenter " << i;
        EXPECT_EQ(m_channels->Count(), 4);

        m_presenters.clear();
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        }));
        m_clockMs += 100'000;
    }
}

TEST_F(StationSquattersTest, AnAddressTheOperatorDisconnectedIsRefusedForTwoMinutes) {
    StationSettings::SetNeedPassword(0);
    StationSettings::SetMultiScreen(1);
    struct Case {
        const char* name;
        int64_t afterMs; // after the operator's Disconnect
        bool admitted;
    } cases[] = {
        {"at once", 10, false},
        {"a minute later", 60000, false},
        {"the last millisecond of the two minutes", PlaceWaitList::kOperatorBarMs - 1, false},
        {"two minutes later", PlaceWaitList::kOperatorBarMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPresenter& shown = ConnectAuthenticated();
        ASSERT_EQ(m_channels->Count(), 1);
        const int64_t disconnectedAt = m_clockMs.load();
        ChannelListProjection(*m_channels).Disconnect(0);
        ASSERT_TRUE(WaitFor([&] { return shown.closed; }));
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        }));

        m_clockMs = disconnectedAt + c.afterMs;
        m_presenters.push_back(std::make_unique<ScriptedPresenter>());
        ScriptedPresenter& again = *m_presenters.back();
        ASSERT_TRUE(again.Start(m_port));
        if (!c.admitted) {
            ASSERT_TRUE(WaitFor([&] { return again.closed; })) << "refused at once";
            EXPECT_TRUE(again.received.empty()) << "told nothing";
        } else {
            ASSERT_TRUE(WaitFor([&] { return again.Connected(); }));
            again.SendProbe();
            ASSERT_TRUE(WaitFor([&] { return again.Count(wire::kStationInformation) == 1; }));
            TakePlace(again);
            EXPECT_EQ(m_channels->Count(), 1);
            EXPECT_FALSE(again.closed);
        }
        m_presenters.clear();
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        }));
        // The next case starts with the address free again.
        m_clockMs += PlaceWaitList::kOperatorBarMs + PlaceWaitList::kMarkedMs;
    }
}

// With one place, the presenter on it leaves and a newcomer from another host asks 10 ms later: the place is kept
// 5 s for an honest leaver's address, but not for one the operator disconnected or the station closed for breaking
// the rules (a compressed frame announcing more than a frame may hold, closed at its header; bytes that are not
// messages), so the newcomer gets it at once.
TEST_F(StationSquattersTest, APlaceIsKeptForAnHonestLeaverOnly) {
    StationSettings::SetNeedPassword(0);
    StationSettings::SetMultiScreen(0);
    struct Case {
        const char* name;
        std::function<void(ScriptedPresenter&)> leave;
        bool kept;
    } cases[] = {
        {"it closes its connection", [](ScriptedPresenter& p) { p.Close(); }, true},
        {"the operator disconnects it",
         [this](ScriptedPresenter&) { ChannelListProjection(*m_channels).Disconnect(0); }, false},
        {"a compressed key frame announcing 8 MiB",
         [](ScriptedPresenter& p) {
             MessageHeader h = MessageHeader::Make(wire::kKeyFrame, 8163, 1, 8u << 20, 0);
             uint8_t wire[MessageHeader::kSize];
             h.Encode(wire);
             p.SendRaw(wire, sizeof wire); // its payload never follows: the header alone closes it
         },
         false},
        {"bytes that are not messages",
         [](ScriptedPresenter& p) {
             const char junk[] = "GET / HTTP/1.1\r\n\r\n";
             p.SendRaw(junk, sizeof junk - 1);
         },
         false},
    };
    int source = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string leaverAddress = "127.0.0." + std::to_string(source++);
        const std::string newcomerAddress = "127.0.0." + std::to_string(source++);
        m_presenters.push_back(std::make_unique<ScriptedPresenter>());
        ScriptedPresenter& leaver = *m_presenters.back();
        ASSERT_TRUE(leaver.Start(m_port, leaverAddress.c_str()));
        ASSERT_TRUE(WaitFor([&] { return leaver.Connected() && m_channels->Pending() == 1; }));
        leaver.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return leaver.Count(wire::kStationInformation) == 1; }));
        TakePlace(leaver);
        ASSERT_EQ(m_channels->Count(), 1);

        c.leave(leaver);
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        }));
        m_clockMs += 10;
        m_presenters.push_back(std::make_unique<ScriptedPresenter>());
        ScriptedPresenter& newcomer = *m_presenters.back();
        ASSERT_TRUE(newcomer.Start(m_port, newcomerAddress.c_str()));
        ASSERT_TRUE(WaitFor([&] { return newcomer.Connected(); }));
        newcomer.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return newcomer.Count(wire::kStationInformation) == 1; }));
        newcomer.SendFrame(wire::kKeyFrame, 16);
        ASSERT_TRUE(WaitFor([&] { return newcomer.closed || m_channels->Count() == 1; }));
        Settle(50);
        EXPECT_EQ(newcomer.closed, c.kept) << "the newcomer turned away while the place is kept";
        EXPECT_EQ(m_channels->Count(), c.kept ? 0 : 1);

        m_presenters.clear();
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0 && m_channels->Pending() == 0;
        }));
        m_clockMs += PlaceWaitList::kOperatorBarMs + PlaceWaitList::kMarkedMs;
    }
}

} // namespace
