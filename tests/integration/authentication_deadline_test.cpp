// A connection that does not authenticate within 10 seconds of admission loses its place at the station, so idle
// or hostile connections cannot lock presenters out of a room. The station's steady clock is a test clock here.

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

class AuthenticationDeadlineTest : public testsupport::StationChannelFixture {
protected:
    void AdjustHooks(StationChannelHooks& hooks) override {
        hooks.steadyMs = [this] { return m_clockMs.load(); };
    }

    // Moves the station's clock on and runs one pump, as the channels' timer does.
    void AdvanceAndPump(int64_t ms) {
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
        ASSERT_EQ(m_channels->Count(), 1);
        for (const std::string& text : c.passwords)
            p.SendPassword(text);
        if (c.probe)
            p.SendProbe();
        Settle(100);

        AdvanceAndPump(9999);
        EXPECT_FALSE(p.closed) << "one millisecond before the deadline";
        EXPECT_EQ(m_channels->Count(), 1);

        AdvanceAndPump(1);
        if (c.keeps) {
            AdvanceAndPump(60'000);
            EXPECT_FALSE(p.closed);
            EXPECT_EQ(m_channels->Count(), 1);
        } else {
            EXPECT_TRUE(WaitFor([&] { return p.closed; }));
            EXPECT_TRUE(WaitFor([&] { return m_channels->Count() == 0; })) << "closed channels are purged";
        }
        m_presenters.clear();
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        }));
    }
}

TEST_F(AuthenticationDeadlineTest, FourIdleConnectionsNoLongerLockOutAPresenter) {
    StationSettings::SetNeedPassword(0);
    StationSettings::SetMultiScreen(1);
    for (int i = 0; i < 4; ++i)
        Connect();
    ASSERT_EQ(m_channels->Count(), 4);

    ScriptedPresenter& early = Connect();
    EXPECT_TRUE(WaitFor([&] { return early.closed; })) << "the station is full";

    AdvanceAndPump(10'000);
    ASSERT_TRUE(WaitFor([&] { return m_channels->Count() == 0; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(m_presenters[size_t(i)]->closed) << i;

    ScriptedPresenter& honest = Connect();
    ASSERT_EQ(m_channels->Count(), 1);
    honest.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return honest.Count(wire::kStationInformation) == 1; }));
    honest.SendFrame(wire::kKeyFrame, 100);
    EXPECT_TRUE(WaitFor([&] { return honest.Count(wire::kFrameAcknowledgement) == 1; }));
}

TEST_F(AuthenticationDeadlineTest, DeadlineCountsFromEachChannelsOwnAdmission) {
    StationSettings::SetNeedPassword(0);
    ScriptedPresenter& first = Connect();
    AdvanceAndPump(6000);
    ScriptedPresenter& second = Connect();
    AdvanceAndPump(4000);
    EXPECT_TRUE(WaitFor([&] { return first.closed; }));
    EXPECT_FALSE(second.closed);
    second.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return second.Count(wire::kStationInformation) == 1; }));
    AdvanceAndPump(10'000);
    EXPECT_FALSE(second.closed) << "authenticated before its own deadline";
}

} // namespace
