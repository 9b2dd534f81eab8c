// A connection that does not authenticate within 10 seconds of admission loses its place at the station, so idle
// or hostile connections cannot lock presenters out of a room. The station's steady clock is a test clock here.

#include "common/net/WireProtocol.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "tests/support/ScriptedPresenter.h"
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

class AuthenticationDeadlineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "authentication_deadline_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);
            QtSocketEventLoop::Install();
        }
    }

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        StationChannelHooks hooks;
        hooks.postChannelClosed = [this](int) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { m_channels->Purge(); }, Qt::QueuedConnection);
        };
        hooks.screenSize = [] { return std::pair<int, int>(1024, 768); };
        hooks.steadyMs = [this] { return m_clockMs.load(); };
        m_channels = std::make_unique<ChannelList>(hooks);
        m_listener = std::make_unique<StationListener>(*m_channels);
        ASSERT_EQ(m_listener->Open(0, "127.0.0.1"), 1);
        std::string address;
        ASSERT_TRUE(m_listener->GetSockName(address, m_port));
    }

    void TearDown() override {
        m_presenters.clear();
        m_listener.reset();
        m_channels.reset();
        QCoreApplication::processEvents();
        unsetenv("XDG_CONFIG_HOME");
    }

    ScriptedPresenter& Connect() {
        m_presenters.push_back(std::make_unique<ScriptedPresenter>());
        ScriptedPresenter& p = *m_presenters.back();
        const int before = m_channels->Count();
        EXPECT_TRUE(p.Start(m_port));
        EXPECT_TRUE(WaitFor([&] { return p.closed || (p.Connected() && m_channels->Count() > before); }));
        return p;
    }

    // Moves the station's clock on and runs one pump, as the display tick does.
    void AdvanceAndPump(int64_t ms) {
        m_clockMs += ms;
        m_channels->Pump();
        Settle(50);
    }

    testsupport::TempDir m_dir;
    std::atomic<int64_t> m_clockMs{1'000'000};
    std::unique_ptr<ChannelList> m_channels;
    std::unique_ptr<StationListener> m_listener;
    std::vector<std::unique_ptr<ScriptedPresenter>> m_presenters;
    unsigned m_port = 0;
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
