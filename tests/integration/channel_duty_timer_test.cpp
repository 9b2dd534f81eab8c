// The channel list's own timer, with no projection window anywhere: on loopback it reads what presenters send on
// every second tick, sends a keep-alive on every 33rd (about a second), and hands the first channel's sound to its
// player on every tick, after that tick's receive pass.
#include "station/ChannelDutyTimer.h"

#include "tests/support/StationChannelFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::WaitFor;

class ChannelDutyTimerTest : public testsupport::StationChannelFixture {};

TEST_F(ChannelDutyTimerTest, TicksCountFromOneAndKeepThePeriods) {
    ScriptedPresenter& p = ConnectAuthenticated();
    ChannelDutyTimer timer(*m_channels);
    std::vector<int> pumped, keptAlive;
    for (int i = 0; i < 250; ++i) {
        const int ran = timer.tick();
        if (ran & 1)
            pumped.push_back(timer.tickCount());
        if (ran & 2)
            keptAlive.push_back(timer.tickCount());
    }
    EXPECT_EQ(250, timer.tickCount());
    ASSERT_EQ(125u, pumped.size());
    for (size_t i = 0; i < pumped.size(); ++i)
        EXPECT_EQ(int(2 * (i + 1)), pumped[i]);
    EXPECT_EQ((std::vector<int>{33, 66, 99, 132, 165, 198, 231}), keptAlive);
    ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kKeepAlive) == 7; }));
    for (const testsupport::ReceivedMessage& r : p.received)
        if (r.type == wire::kKeepAlive) {
            EXPECT_EQ(0u, r.value);
            EXPECT_TRUE(r.payload.empty());
        }
}

TEST_F(ChannelDutyTimerTest, SoundIsFedAfterTheTicksReceivePass) {
    ScriptedPresenter& p = ConnectAuthenticated();
    StationChannel& c = *m_channels->Channel(0);
    ChannelDutyTimer timer(*m_channels);
    const std::vector<uint8_t> block(260, 0x33);
    const int blocks = int(audio::AudioPlayer::kStartThreshold) + 1; // enough to start playing
    for (int i = 0; i < blocks; ++i)
        p.SendMessage(wire::kAudioBlockLowRate, block.data(), uint32_t(block.size()));
    // In the station's socket now, unread: the event loop does not turn until the end of the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timer.tick(); // odd: no receive pass
    EXPECT_EQ(0, c.AudioPlayer().HeldBufferCount());
    timer.tick(); // even: read, queued, and fed in the same tick
    EXPECT_EQ(0u, c.Queues().AudioCount());
    EXPECT_EQ(blocks, c.AudioPlayer().HeldBufferCount());
}

TEST_F(ChannelDutyTimerTest, RunsOnItsOwnEvery30Milliseconds) {
    ScriptedPresenter& p = ConnectAuthenticated();
    ChannelDutyTimer timer(*m_channels);
    EXPECT_FALSE(timer.isActive());
    timer.start();
    EXPECT_TRUE(timer.isActive());
    // 33 ticks of 30 ms bring the first keep-alive; generous on a loaded machine.
    ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kKeepAlive) == 1; }, 20000));
    EXPECT_GE(timer.tickCount(), ChannelList::kKeepAliveTicks);
    timer.stop();
    const int stoppedAt = timer.tickCount();
    testsupport::Settle(100);
    EXPECT_EQ(stoppedAt, timer.tickCount());
}

} // namespace
