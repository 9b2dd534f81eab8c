// A connection that has not passed its access check within 10 seconds of connecting is closed: it waits in the
// admission pool meanwhile and never holds a place, so idle or hostile connections cannot lock presenters out of a
// room. The station's steady clock is a test clock here.

#include "common/net/WireProtocol.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/StationChannelFixture.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::Settle;
using testsupport::WaitFor;

// The channels here read a clock that moves only when a test moves it, so ten seconds pass in one
// call and the real time spent settling does not count. Each test connects presenters, moves the
// clock up to or onto the deadline, pumps the channels and looks at which connections are still
// open.
class AuthenticationDeadlineTest : public testsupport::StationChannelFixture {
protected:
    void AdjustHooks(StationChannelHooks& hooks) override {
        hooks.steadyMs = [this] { return m_clockMs.load(); };
    }

    // Moves the station's clock on and runs one pump, as the channels' timer does.
    void AdvanceAndPump(int64_t ms) {
        // The clock moves before the pump so that the pump already sees the new time; the settling
        // afterwards lets a close reach the presenter's end.
        m_clockMs += ms;
        m_channels->Pump();
        Settle(50);
    }

    std::atomic<int64_t> m_clockMs{1'000'000};
};

TEST_F(AuthenticationDeadlineTest, UnauthenticatedChannelsCloseAtTenSeconds) {
    StationSettings::SetNeedPassword(1);
    StationSettings::StorePassword("secret");
    struct Case {
        const char* name;
        std::vector<std::string> passwords; // sent right after admission
        bool probe;
        bool keeps; // still connected after the deadline
    } cases[] = {
        {"silent connection", {}, false, false},
        {"wrong password, never probes", {"guess"}, false, false},
        {"right password", {"secret"}, false, true},
        {"right password and probe", {"secret"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPresenter& p = Connect();
        ASSERT_EQ(Held(), 1u);
        for (const std::string& text : c.passwords)
            p.SendPassword(text);
        if (c.probe)
            p.SendProbe();
        Settle(100);

        AdvanceAndPump(9999);
        EXPECT_FALSE(p.closed) << "one millisecond before the deadline";
        EXPECT_EQ(Held(), 1u);

        AdvanceAndPump(1);
        if (c.keeps) {
            AdvanceAndPump(60'000);
            EXPECT_FALSE(p.closed);
            EXPECT_EQ(Held(), 1u);
        } else {
            EXPECT_TRUE(WaitFor([&] { return p.closed; }));
            EXPECT_TRUE(WaitFor([&] { return Held() == 0; })) << "closed channels are purged";
        }
        m_presenters.clear();
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return Held() == 0;
        }));
    }
}

TEST_F(AuthenticationDeadlineTest, IdleConnectionsNeverHoldAPlace) {
    StationSettings::SetNeedPassword(0);
    StationSettings::SetMultiScreen(1);
    for (int i = 0; i < 4; ++i)
        Connect();
    ASSERT_EQ(m_channels->Count(), 0);
    ASSERT_EQ(m_channels->Pending(), 4u);

    // A presenter beside them goes through its handshake and streams at once. From the same host, it takes the
    // pool place of the oldest of them.
    ScriptedPresenter& honest = Connect();
    honest.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return honest.Count(wire::kStationInformation) == 1; }));
    honest.SendFrame(wire::kKeyFrame, 100);
    EXPECT_TRUE(WaitFor([&] { return honest.Count(wire::kFrameAcknowledgement) == 1; }));
    EXPECT_EQ(m_channels->Count(), 1);

    AdvanceAndPump(10'000);
    ASSERT_TRUE(WaitFor([&] { return m_channels->Pending() == 0; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(m_presenters[size_t(i)]->closed) << i;
    EXPECT_FALSE(honest.closed);
    EXPECT_EQ(m_channels->Count(), 1);
}

TEST_F(AuthenticationDeadlineTest, DeadlineCountsFromEachChannelsOwnConnect) {
    StationSettings::SetNeedPassword(0);
    ScriptedPresenter& first = Connect();
    AdvanceAndPump(6000);
    ScriptedPresenter& second = Connect();
    ScriptedPresenter& third = Connect();
    AdvanceAndPump(4000);
    EXPECT_TRUE(WaitFor([&] { return first.closed; }));
    EXPECT_FALSE(second.closed);
    second.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return second.Count(wire::kStationInformation) == 1; }));
    second.SendFrame(wire::kKeyFrame, 100);
    ASSERT_TRUE(WaitFor([&] { return second.Count(wire::kFrameAcknowledgement) == 1; }));
    // Without a password the probe alone is no access: the first key frame is.
    third.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return third.Count(wire::kStationInformation) == 1; }));
    AdvanceAndPump(10'000);
    EXPECT_FALSE(second.closed) << "it had access before its own deadline";
    EXPECT_TRUE(WaitFor([&] { return third.closed; })) << "probed, but never sent a frame";
}

} // namespace
