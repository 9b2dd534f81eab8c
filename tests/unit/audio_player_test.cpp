// The station's audio player rules against a fake sound device: start threshold, two buffers at the device,
// backlog dropping, underrun and resume, stop and close.

#include "common/audio/AudioPlayer.h"
#include "tests/support/FakeAudioDevices.h"

#include <gtest/gtest.h>

using audio::AudioPlayer;
using testsupport::FakeAudioQueue;
using testsupport::FakePlaybackDevice;

namespace {

// A block whose bytes all carry its sequence number, so the order of play can be read back.
std::vector<uint8_t> Block(uint8_t seq, size_t size = 260) {
    return std::vector<uint8_t>(size, seq);
}

// The player owns the fake device, so device is a borrowed pointer that is good only while player
// lives. The queue is shared rather than copied: blocks pushed after construction are what the
// next FeedTick sees, and being declared before player it is destroyed after it.
class AudioPlayerTest : public ::testing::Test {
protected:
    AudioPlayerTest() {
        auto dev = std::make_unique<FakePlaybackDevice>();
        device = dev.get();
        player = std::make_unique<AudioPlayer>(queue, std::move(dev));
    }
    // The numbering runs on through the whole test: five blocks and then four carry 1 to 5 and 6
    // to 9, whatever was played or dropped in between.
    void queueBlocks(int n, uint32_t type = 1) {
        for (int i = 0; i < n; ++i)
            queue.push(type, Block(nextSeq++));
    }
    uint8_t firstByteHeld(size_t i) const { return device->held.at(i)->data[0]; }

    FakeAudioQueue queue;
    FakePlaybackDevice* device = nullptr;
    std::unique_ptr<AudioPlayer> player;
    uint8_t nextSeq = 1;
};

} // namespace

TEST_F(AudioPlayerTest, FourBlocksStartNothingTheFifthStartsWithTwoAtTheDevice) {
    queueBlocks(4);
    player->FeedTick();
    EXPECT_EQ(player->IsOpen(), 0);
    EXPECT_EQ(device->openCount, 0);
    // Below the threshold the blocks stay in the queue; the player takes none of them over before
    // it opens.
    EXPECT_EQ(queue.AudioBlockCount(), 4u);

    queueBlocks(1);
    player->FeedTick();
    EXPECT_EQ(player->IsOpen(), 1);
    EXPECT_EQ(player->Playing(), 1);
    EXPECT_EQ(player->StartPending(), 0);
    EXPECT_EQ(queue.AudioBlockCount(), 0u);
    // Held counts the buffers at the device too: five taken from the queue, two handed over, three
    // waiting.
    EXPECT_EQ(player->HeldBufferCount(), 5);
    ASSERT_EQ(device->held.size(), 2u);
    EXPECT_EQ(firstByteHeld(0), 1);
    EXPECT_EQ(firstByteHeld(1), 2);
    EXPECT_EQ(device->held[0]->bufferLength, 260u);
}

TEST_F(AudioPlayerTest, OldestBlockTypeChoosesTheRate) {
    struct Case {
        uint32_t firstType;
        int rate;
    };
    for (const Case c : {Case{2, 22050}, Case{1, 8000}}) {
        FakeAudioQueue q;
        auto dev = std::make_unique<FakePlaybackDevice>();
        auto* d = dev.get();
        AudioPlayer p(q, std::move(dev));
        q.push(c.firstType, Block(1));
        // The four later blocks are of the other type, so a choice by majority or by the newest
        // block would give the wrong rate.
        for (int i = 0; i < 4; ++i)
            q.push(c.firstType == 1 ? 2 : 1, Block(2));
        p.FeedTick();
        EXPECT_EQ(d->lastRate, c.rate) << "first block type " << c.firstType;
    }
}

TEST_F(AudioPlayerTest, SteadyFlowKeepsTwoBuffersAtTheDeviceAndPlaysInOrder) {
    queueBlocks(5);
    player->FeedTick();
    for (int round = 0; round < 20; ++round) {
        queueBlocks(1);
        player->FeedTick();
        // The refill comes from the finished buffer's notification and not from a tick: with no
        // FeedTick after it, the device is back at two.
        ASSERT_TRUE(device->finishOldest());
        EXPECT_EQ(device->held.size(), 2u) << "round " << round;
        EXPECT_EQ(player->BuffersAtDevice(), 2);
    }
    // 25 blocks went in and 20 were finished, one a round, so 21 to 25 are still held.
    ASSERT_EQ(device->played.size(), 20u);
    for (size_t i = 0; i < device->played.size(); ++i)
        EXPECT_EQ(device->played[i][0], i + 1);
    EXPECT_EQ(player->HeldBufferCount(), 5); // played buffers are released
}

TEST_F(AudioPlayerTest, BacklogDropsTheTwelveOldestBuffersNotAtTheDevice) {
    // The limit is tested against what is already held when a block is added, so 17 blocks in the
    // first tick all stay.
    queueBlocks(17);
    player->FeedTick(); // 17 held, blocks 1 and 2 at the device
    ASSERT_EQ(player->HeldBufferCount(), 17);
    queueBlocks(1); // block 18: 17 > 16, so 3..14 go, then 18 is appended
    player->FeedTick();
    // 17 held, less 12 dropped, plus the new one. Blocks 1 and 2 survive although they are the
    // oldest, since the device still has them.
    EXPECT_EQ(player->HeldBufferCount(), 6);
    ASSERT_EQ(device->held.size(), 2u);
    while (device->finishOldest()) {
    }
    std::vector<int> order;
    for (const auto& p : device->played)
        order.push_back(p[0]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 15, 16, 17, 18}));
}

TEST_F(AudioPlayerTest, SixteenHeldBuffersAreNotABacklog) {
    queueBlocks(16);
    player->FeedTick();
    queueBlocks(1);
    player->FeedTick();
    EXPECT_EQ(player->HeldBufferCount(), 17);
}

TEST_F(AudioPlayerTest, UnderrunWaitsThenResumesWithTwoFreeBuffers) {
    queueBlocks(5);
    player->FeedTick();
    // Play everything: the list runs dry and the player waits.
    while (device->finishOldest()) {
    }
    EXPECT_EQ(player->StartPending(), 1);
    EXPECT_EQ(player->HeldBufferCount(), 0);
    // Resuming has the threshold of the first start: more than four held.
    queueBlocks(4);
    player->FeedTick();
    EXPECT_TRUE(device->held.empty()) << "four buffers are not enough to resume";
    queueBlocks(1);
    player->FeedTick();
    ASSERT_EQ(device->held.size(), 2u);
    EXPECT_EQ(firstByteHeld(0), 6);
    EXPECT_EQ(firstByteHeld(1), 7);
    EXPECT_EQ(player->StartPending(), 0);
}

TEST_F(AudioPlayerTest, ResumeNeverHandsOverABufferThatIsStillPlaying) {
    queueBlocks(5);
    player->FeedTick();
    // Finish 1, 2, 3, 4: block 5 is the last one, at the device alone when 4's notification finds nothing free.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(device->finishOldest());
    // 1 finished brings in 3, 2 brings in 4, 3 brings in 5, and 4 finds nothing left to hand over.
    // The player is then waiting although the device still has a buffer, so a resume cannot assume
    // an empty device.
    ASSERT_EQ(device->held.size(), 1u);
    EXPECT_EQ(player->StartPending(), 1);
    queueBlocks(4); // 5 (still playing) + 4 new: more than 4 held
    player->FeedTick();
    ASSERT_EQ(device->held.size(), 2u) << "topped up to two, 5 not handed over twice";
    EXPECT_EQ(firstByteHeld(0), 5);
    EXPECT_EQ(firstByteHeld(1), 6);
    while (device->finishOldest()) {
    }
    std::vector<int> order;
    for (const auto& p : device->played)
        order.push_back(p[0]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(AudioPlayerTest, CloseStopsResetsAndReleasesEverything) {
    queueBlocks(8);
    player->FeedTick();
    player->Close();
    EXPECT_EQ(player->IsOpen(), 0);
    EXPECT_EQ(player->Playing(), 0);
    EXPECT_EQ(player->HeldBufferCount(), 0);
    EXPECT_EQ(device->pauseCount, 1);
    EXPECT_EQ(device->resetCount, 1);
    EXPECT_TRUE(device->held.empty());
    // More sound later opens the device again.
    queueBlocks(5);
    player->FeedTick();
    // The eight earlier blocks are gone, so five new ones were needed to pass the threshold again.
    EXPECT_EQ(device->openCount, 2);
    EXPECT_EQ(device->held.size(), 2u);
}

TEST_F(AudioPlayerTest, FailedOpenRetriesOnTheNextTickAndKeepsTheQueue) {
    device->failOpen = true;
    queueBlocks(5);
    player->FeedTick();
    player->FeedTick();
    // One attempt a tick: the fake counts a failed open as well.
    EXPECT_EQ(device->openCount, 2);
    EXPECT_EQ(player->IsOpen(), 0);
    EXPECT_EQ(queue.AudioBlockCount(), 5u);
    device->failOpen = false;
    player->FeedTick();
    EXPECT_EQ(player->IsOpen(), 1);
    EXPECT_EQ(device->held.size(), 2u);
}

TEST(AudioPlayer, NoDeviceNeverStarts) {
    FakeAudioQueue q;
    AudioPlayer p(q, nullptr);
    // Six blocks are past the threshold, so only the missing device holds the start back.
    for (int i = 0; i < 6; ++i)
        q.push(1, Block(1));
    p.FeedTick();
    EXPECT_EQ(p.IsOpen(), 0);
    EXPECT_EQ(q.AudioBlockCount(), 6u);
}

TEST_F(AudioPlayerTest, UntrustedBlockSizesNeverOverrunABuffer) {
    queueBlocks(5);
    player->FeedTick();
    const int before = player->HeldBufferCount();
    queue.push(2, Block(50, 781)); // larger than any buffer: dropped
    audio::QueuedAudioBlock liar;  // claims more bytes than it carries
    liar.type = 1;
    liar.byteCount = 780;
    liar.payload = Block(51, 65);
    {
        // Put in by hand, since the count has to disagree with the payload. The lock ends with
        // this scope: std::mutex is not recursive, and a tick taking it on the same thread would
        // hang.
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.blocks.push_back(std::move(liar));
    }
    player->FeedTick();
    EXPECT_EQ(player->HeldBufferCount(), before + 1);
    while (device->finishOldest()) {
    }
    // The copy goes by the 65 bytes present, not by the 780 claimed.
    EXPECT_EQ(device->played.back().size(), 65u);
    EXPECT_EQ(device->played.back()[0], 51);
}
