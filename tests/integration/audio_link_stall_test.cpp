// Sound through a brief stall of the link: a presenter sends one audio block (160 ms of sound at 8000 samples/s)
// per step to a station channel over loopback; the sound device plays one buffer per step. The link then stalls
// and afterwards delivers its backlog in one burst, as TCP does. The sound must not break during the stall, and the
// delay between the newest block sent and the one playing must stay bounded after the burst.

#include "common/net/WireProtocol.h"
#include "station/ChannelList.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/StationChannelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::WaitFor;

class AudioLinkStallTest : public testsupport::StationChannelFixture {
protected:
    // Keeps the channel's sound device, which the test plays one buffer at a time.
    void AdjustHooks(StationChannelHooks& hooks) override {
        hooks.makePlaybackDevice = [this] {
            auto d = std::make_unique<testsupport::FakePlaybackDevice>();
            m_device = d.get();
            return d;
        };
    }
    testsupport::FakePlaybackDevice* m_device = nullptr;
};

TEST_F(AudioLinkStallTest, SoundPlaysThroughABriefStallAndTheBacklogIsBounded) {
    ScriptedPresenter& p = ConnectAuthenticated();
    ChannelList& channels = *m_channels;
    ASSERT_TRUE(p.Connected() && channels.Count() == 1);
    ASSERT_EQ(p.Count(wire::kStationInformation), 1);
    testsupport::FakePlaybackDevice* device = m_device;
    ASSERT_NE(device, nullptr);

    int sent = 0;
    int acks = 0;
    // Sends blocks numbered sent..sent+n-1 (the number is every byte of the block) and waits until the station has
    // handled them: the frame behind them is acknowledged.
    auto send = [&](int n) {
        std::vector<uint8_t> block(260);
        for (int i = 0; i < n; ++i) {
            block.assign(260, uint8_t(sent++));
            p.SendMessage(wire::kAudioBlockLowRate, block.data(), uint32_t(block.size()));
        }
        // Frames are acknowledged while the frame queue is short: nothing decodes here, so empty it first.
        QueuedMessage decoded;
        while (channels.Count() > 0 && channels.Channel(0)->Queues().TakeFrame(&decoded)) {
        }
        p.SendFrame(wire::kKeyFrame, 4);
        ++acks;
        return WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == acks; });
    };
    int gaps = 0;
    int lastPlayed = -1;
    // One step of 160 ms: the channels' timer ticks feed the player, the device plays one buffer.
    auto play = [&] {
        channels.FeedAudio();
        if (!device->finishOldest()) {
            ++gaps;
            return;
        }
        lastPlayed = device->played.back().empty() ? -1 : device->played.back()[0];
        channels.FeedAudio();
    };

    // A brief stall of 4 blocks (640 ms, less than the sound the player holds) at step 20, a long one of 15 blocks
    // (2.4 s) at step 40; each ends with the held-back blocks arriving at once.
    struct Stall {
        int from, length;
    };
    const int kStallBrief = 4;
    const Stall stalls[] = {{20, kStallBrief}, {40, 15}};
    auto stalledAt = [&](int step) {
        for (const Stall& s : stalls)
            if (step >= s.from && step < s.from + s.length)
                return true;
        return false;
    };
    auto burstAt = [&](int step) {
        for (const Stall& s : stalls)
            if (step == s.from + s.length)
                return s.length + 1;
        return 1;
    };
    std::vector<int> lagAfterBrief, lagAfterLong;
    for (int step = 0; step < 90; ++step) {
        if (!stalledAt(step)) {
            ASSERT_TRUE(send(burstAt(step))) << step;
        }
        const int gapsBefore = gaps;
        play();
        if (step >= 8 && step < 40) {
            EXPECT_EQ(gaps, gapsBefore) << "sound broke at step " << step;
        }
        if (step >= 24 && step < 40)
            lagAfterBrief.push_back(sent - 1 - lastPlayed);
        if (step >= 58) // the burst is in the player by now
            lagAfterLong.push_back(sent - 1 - lastPlayed);
    }
    const int worstBrief = *std::max_element(lagAfterBrief.begin(), lagAfterBrief.end());
    const int worstLong = *std::max_element(lagAfterLong.begin(), lagAfterLong.end());
    std::printf("brief stall (640 ms): no break; lag after it at most %d blocks (%d ms)\n", worstBrief,
                worstBrief * 160);
    std::printf("long stall (2400 ms): lag after it at most %d blocks (%d ms), %d blocks (%d ms) at the end\n",
                worstLong, worstLong * 160, lagAfterLong.back(), lagAfterLong.back() * 160);
    // However long the stall, the player never holds more than its backlog limit (16 buffers, 2.56 s), and once
    // its backlog rule has dropped old sound the delay settles below the channel's drop limit (10 buffers).
    EXPECT_LE(worstBrief, kStallBrief + 2);
    EXPECT_LE(worstLong, int(audio::AudioPlayer::kBacklogLimit));
    EXPECT_LE(lagAfterLong.back(), int(audio::AudioPlayer::kChannelDropLimit));
}

} // namespace
