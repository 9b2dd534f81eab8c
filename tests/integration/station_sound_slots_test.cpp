// Which presenter the station plays: only the channel in the first slot feeds its player; the others keep their
// sound queued. When the first presenter leaves, its player is stopped and closed, and the next channel's sound
// starts once its queue holds more than four blocks. Real channels over loopback, fake sound devices.

#include "common/net/WireProtocol.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationListener.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/StationChannelFixture.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::WaitFor;

// A fake output that tells a shared counter when it is closed, so the close is seen after the channel is gone.
class CountedDevice : public testsupport::FakePlaybackDevice {
public:
    explicit CountedDevice(std::shared_ptr<std::atomic<int>> closes) : m_closes(std::move(closes)) {}
    void Close() override {
        if (IsOpen())
            ++*m_closes;
        FakePlaybackDevice::Close();
    }

private:
    std::shared_ptr<std::atomic<int>> m_closes;
};

class StationSoundSlots : public testsupport::StationChannelFixture {
protected:
    void AdjustHooks(StationChannelHooks& hooks) override {
        hooks.makePlaybackDevice = [closes = m_closes] { return std::make_unique<CountedDevice>(closes); };
    }

    void SendBlocks(ScriptedPresenter& p, StationChannel* c, int n, uint16_t type) {
        const size_t before = c->Queues().AudioCount();
        const std::vector<uint8_t> block(type == wire::kAudioBlockLowRate ? 260 : 780, 3);
        for (int i = 0; i < n; ++i)
            p.SendMessage(type, block.data(), uint32_t(block.size()));
        ASSERT_TRUE(WaitFor([&] { return c->Queues().AudioCount() == before + size_t(n); }));
    }

    std::shared_ptr<std::atomic<int>> m_closes = std::make_shared<std::atomic<int>>(0);
};

} // namespace

TEST_F(StationSoundSlots, OnlyTheFirstSlotPlaysAndTheNextTakesOverWhenItLeaves) {
    ScriptedPresenter& first = ConnectAuthenticated();
    ScriptedPresenter& second = ConnectAuthenticated();
    ASSERT_EQ(m_channels->Count(), 2);
    StationChannel* slot0 = m_channels->Channel(0);
    StationChannel* slot1 = m_channels->Channel(1);
    SendBlocks(first, slot0, 5, wire::kAudioBlockLowRate);
    SendBlocks(second, slot1, 7, wire::kAudioBlockHighRate);

    m_channels->FeedAudio();
    EXPECT_EQ(slot0->AudioPlayer().IsOpen(), 1);
    EXPECT_EQ(slot0->AudioPlayer().HeldBufferCount(), 5);
    EXPECT_EQ(slot1->AudioPlayer().IsOpen(), 0) << "the second presenter is not played";
    EXPECT_EQ(slot1->Queues().AudioCount(), 7u) << "its sound waits in its queue";

    first.Close();
    ASSERT_TRUE(WaitFor([&] { return m_channels->Count() == 1; }));
    EXPECT_EQ(m_closes->load(), 1) << "the leaving channel's player closed its device";
    ASSERT_EQ(m_channels->Channel(0), slot1);
    m_channels->FeedAudio();
    EXPECT_EQ(slot1->AudioPlayer().IsOpen(), 1) << "more than four blocks were already waiting";
    EXPECT_EQ(slot1->AudioPlayer().HeldBufferCount(), 7);
    EXPECT_EQ(slot1->AudioPlayer().BuffersAtDevice(), 2);
}

TEST_F(StationSoundSlots, NextChannelWaitsForMoreThanFourBlocks) {
    ScriptedPresenter& first = ConnectAuthenticated();
    ScriptedPresenter& second = ConnectAuthenticated();
    StationChannel* slot1 = m_channels->Channel(1);
    SendBlocks(second, slot1, 4, wire::kAudioBlockLowRate);
    first.Close();
    ASSERT_TRUE(WaitFor([&] { return m_channels->Count() == 1; }));
    m_channels->FeedAudio();
    EXPECT_EQ(slot1->AudioPlayer().IsOpen(), 0);
    SendBlocks(second, slot1, 1, wire::kAudioBlockLowRate);
    m_channels->FeedAudio();
    EXPECT_EQ(slot1->AudioPlayer().IsOpen(), 1);
}

TEST_F(StationSoundSlots, TheOperatorChoosesWhoIsHeardAndTheOneHeardBeforeStops) {
    ScriptedPresenter& first = ConnectAuthenticated();
    ScriptedPresenter& second = ConnectAuthenticated();
    StationChannel* slot0 = m_channels->Channel(0);
    StationChannel* slot1 = m_channels->Channel(1);
    SendBlocks(first, slot0, 5, wire::kAudioBlockLowRate);
    SendBlocks(second, slot1, 6, wire::kAudioBlockLowRate);
    m_channels->FeedAudio();
    ASSERT_EQ(slot0->AudioPlayer().IsOpen(), 1);
    EXPECT_EQ(m_channels->SoundChannel(), slot0) << "the first slot's by default";

    // "Sound from" the second: it plays from the next tick on, and the first one's device closes at once.
    m_channels->ChooseSound(slot1);
    EXPECT_EQ(m_channels->SoundChannel(), slot1);
    m_channels->FeedAudio();
    EXPECT_EQ(slot0->AudioPlayer().IsOpen(), 0);
    EXPECT_EQ(m_closes->load(), 1);
    EXPECT_EQ(slot1->AudioPlayer().IsOpen(), 1);
    // The chosen one leaves: the first slot's is heard again, once it has enough waiting.
    second.Close();
    ASSERT_TRUE(WaitFor([&] { return m_channels->Count() == 1; }));
    EXPECT_EQ(m_channels->SoundChannel(), slot0);
    SendBlocks(first, slot0, 5, wire::kAudioBlockLowRate);
    m_channels->FeedAudio();
    EXPECT_EQ(slot0->AudioPlayer().IsOpen(), 1);
}
