/*
 * Checks the two queues that hold a channel's received messages. Frames leave in arrival order and
 * a full queue refuses a new one, so none already accepted is lost; audio instead drops its oldest
 * block to take the newest. Frames are bounded both by payload bytes and by number of entries. One
 * thread may append while another takes, and neither call waits, so callers try again themselves.
 */
#include "station/ChannelQueues.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The fill byte marks an entry, so a test can tell which one came out.
QueuedMessage Entry(uint32_t type, size_t bytes, uint8_t fill = 0) {
    QueuedMessage m;
    m.type = type;
    m.value = uint32_t(bytes);
    m.payload.assign(bytes, fill);
    return m;
}

TEST(ChannelQueues, FramesLeaveInArrivalOrder) {
    ChannelQueues q;
    for (uint8_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(q.AppendFrame(Entry(i == 1 ? 3 : 4, 10 * i, i)));
    EXPECT_EQ(q.FrameCount(), 3u);
    EXPECT_EQ(q.FrameBytes(), 60u);
    for (uint8_t i = 1; i <= 3; ++i) {
        QueuedMessage m;
        ASSERT_TRUE(q.TakeFrame(&m));
        EXPECT_EQ(m.type, i == 1 ? 3u : 4u);
        EXPECT_EQ(m.payload.size(), 10u * i);
        EXPECT_EQ(m.payload[0], i);
    }
    QueuedMessage none;
    EXPECT_FALSE(q.TakeFrame(&none));
    EXPECT_EQ(q.FrameBytes(), 0u);
}

TEST(ChannelQueues, FrameQueueRefusesWhatWouldPassItsByteBound) {
    ChannelQueues q;
    const size_t frame = 700000;
    // Whole frames only, so less than 700000 bytes stay free and one more must be refused.
    size_t fits = ChannelQueues::kFrameQueueByteLimit / frame;
    for (size_t i = 0; i < fits; ++i)
        ASSERT_TRUE(q.AppendFrame(Entry(4, frame))) << i;
    EXPECT_FALSE(q.AppendFrame(Entry(4, frame)));
    EXPECT_EQ(q.FrameCount(), fits);
    // What is left below the bound still fits exactly.
    size_t rest = ChannelQueues::kFrameQueueByteLimit - q.FrameBytes();
    EXPECT_TRUE(q.AppendFrame(Entry(4, rest)));
    EXPECT_FALSE(q.AppendFrame(Entry(4, 1)));
    // Taking a frame makes room again.
    QueuedMessage m;
    ASSERT_TRUE(q.TakeFrame(&m));
    // The bytes were exactly at the bound; the frame taken freed 700000, just what this one needs.
    EXPECT_TRUE(q.AppendFrame(Entry(4, frame)));
}

TEST(ChannelQueues, FrameQueueRefusesFramesPastItsEntryBound) {
    // Empty frames never move the byte total, so only the entry bound can stop them.
    for (size_t bytes : {size_t(0), size_t(64)}) {
        SCOPED_TRACE(bytes);
        ChannelQueues q;
        for (size_t i = 0; i < ChannelQueues::kFrameQueueEntryLimit; ++i)
            ASSERT_TRUE(q.AppendFrame(Entry(4, bytes))) << i;
        EXPECT_FALSE(q.AppendFrame(Entry(4, bytes)));
        EXPECT_FALSE(q.AppendFrame(Entry(4, 0)));
        EXPECT_EQ(q.FrameCount(), ChannelQueues::kFrameQueueEntryLimit);
        QueuedMessage m;
        ASSERT_TRUE(q.TakeFrame(&m));
        EXPECT_TRUE(q.AppendFrame(Entry(4, bytes)));
    }
}

TEST(ChannelQueues, AudioQueueKeepsTheNewest32Blocks) {
    ChannelQueues q;
    for (int i = 0; i < 40; ++i)
        q.AppendAudio(Entry(i < 20 ? 1 : 2, 260, uint8_t(i)));
    EXPECT_EQ(q.AudioCount(), 32u);
    EXPECT_EQ(q.OldestAudioBlockType(), 1u);
    audio::QueuedAudioBlock b;
    ASSERT_TRUE(q.TakeOldestAudioBlock(b));
    // 40 - 32 = 8 blocks were dropped, so block 8 is the oldest, still of type 1.
    EXPECT_EQ(b.payload[0], 8) << "blocks 0 to 7 were dropped";
    EXPECT_EQ(b.byteCount, 260u);
    EXPECT_EQ(q.AudioBlockCount(), 31u);
}

TEST(ChannelQueues, ClearReleasesBothQueues) {
    ChannelQueues q;
    q.AppendFrame(Entry(3, 100));
    q.AppendAudio(Entry(1, 260));
    q.Clear();
    EXPECT_EQ(q.FrameCount(), 0u);
    EXPECT_EQ(q.FrameBytes(), 0u);
    EXPECT_EQ(q.AudioCount(), 0u);
    // An empty audio queue answers with type 0.
    EXPECT_EQ(q.OldestAudioBlockType(), 0u);
}

TEST(ChannelQueues, OneWriterOneReaderLoseNothing) {
    ChannelQueues q;
    const int frames = 2000;
    std::thread writer([&] {
        // The entry is built again for each try, so a refused one need not be handed back. Its
        // fill is the index modulo 256, which the reader compares with its own count.
        for (int i = 0; i < frames; ++i)
            while (!q.AppendFrame(Entry(4, 4, uint8_t(i)))) // the reader is behind by the entry bound
                std::this_thread::yield();
    });
    int taken = 0;
    while (taken < frames) {
        QueuedMessage m;
        if (q.TakeFrame(&m)) {
            ASSERT_EQ(m.payload[0], uint8_t(taken));
            ++taken;
        }
    }
    writer.join();
    EXPECT_EQ(q.FrameBytes(), 0u);
}

} // namespace
