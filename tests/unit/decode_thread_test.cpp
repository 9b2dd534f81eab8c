#include "station/CDecodeThread.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Test frames: byte 0 names the frame in the log, byte 1 says whether it decodes.
struct DecodeLog {
    std::mutex lock;
    std::vector<std::string> order;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(s);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(lock);
        return std::move(order);
    }
};

class ScriptedDecoder : public FrameDecoder {
public:
    ScriptedDecoder(DecodeLog& log, std::string channel) : m_log(log), m_channel(std::move(channel)) {}
    int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) override {
        if (length < 2)
            return 0;
        m_log.Add(m_channel + std::to_string(frame[0]));
        if (frame[1] == 0)
            return 0;
        return picture.Create(16, 16) == 0 ? 1 : 0;
    }

private:
    DecodeLog& m_log;
    std::string m_channel;
};

class RecordingOwner : public DecodeThreadOwner {
public:
    bool ProjectionHidden() const override { return hidden.load() != 0; }
    void PostShowProjection() override { ++showRequests; }
    void SetRepaint() override { repaint.store(1); }

    std::atomic<int> hidden{1};
    std::atomic<int> showRequests{0};
    std::atomic<int> repaint{0};
};

class DecodeThreadTest : public ::testing::Test {
protected:
    DecodeThreadTest() : m_channels(Hooks()), m_thread(m_channels) { m_thread.SetOwner(&m_owner); }

    StationChannelHooks Hooks() {
        StationChannelHooks h;
        h.makeDecoder = [this] {
            return std::make_unique<ScriptedDecoder>(m_log, std::string(1, char('A' + m_made++)));
        };
        return h;
    }

    // A channel as admission leaves it: connected, touched, in the next slot.
    StationChannel& AddChannel() {
        auto c = std::make_unique<StationChannel>(m_channels.Hooks());
        c->SetConnected(1);
        c->Touch();
        StationChannel& ref = *c;
        EXPECT_TRUE(m_channels.Add(std::move(c)));
        return ref;
    }

    static void Queue(StationChannel& c, uint8_t name, bool decodes, uint32_t type = 4) {
        QueuedMessage m;
        m.type = type;
        m.payload = {name, uint8_t(decodes ? 1 : 0), 0, 0};
        m.value = uint32_t(m.payload.size());
        ASSERT_TRUE(c.Queues().AppendFrame(std::move(m)));
    }

    DecodeLog m_log;
    int m_made = 0;
    RecordingOwner m_owner;
    ChannelList m_channels;
    CDecodeThread m_thread;
};

TEST_F(DecodeThreadTest, OneFramePerChannelPerPassInListOrder) {
    StationChannel& a = AddChannel();
    StationChannel& b = AddChannel();
    Queue(a, 1, true, 3);
    Queue(a, 2, true);
    Queue(a, 3, true);
    Queue(b, 1, true, 3);
    EXPECT_EQ(m_thread.RunPass(), 2);
    EXPECT_EQ(m_thread.RunPass(), 1);
    EXPECT_EQ(m_thread.RunPass(), 1);
    EXPECT_EQ(m_thread.RunPass(), 0);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"A1", "B1", "A2", "A3"}));
}

TEST_F(DecodeThreadTest, FailedFrameIsRemovedAndTheNextOneTriedNextPass) {
    StationChannel& a = AddChannel();
    Queue(a, 1, true, 3);
    Queue(a, 2, false);
    Queue(a, 3, true);
    EXPECT_EQ(m_thread.RunPass(), 1);
    m_owner.repaint = 0;
    m_owner.showRequests = 0;
    EXPECT_EQ(m_thread.RunPass(), 0);
    EXPECT_EQ(a.Queues().FrameCount(), 1u) << "the failed frame left the queue";
    EXPECT_EQ(m_owner.repaint.load(), 0);
    EXPECT_EQ(m_owner.showRequests.load(), 0) << "a failed decode does not show the window";
    EXPECT_EQ(m_thread.RunPass(), 1);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"A1", "A2", "A3"}));
    EXPECT_EQ(a.Queues().FrameBytes(), 0u);
}

TEST_F(DecodeThreadTest, ChannelsThatAreNotAliveKeepTheirFrames) {
    StationChannel& stale = AddChannel();
    StationChannel& recent = AddChannel();
    StationChannel& closed = AddChannel();
    stale.SetLastActivityTime(StationChannel::Now() - 60);
    recent.SetLastActivityTime(StationChannel::Now() - 58);
    closed.SetConnected(0);
    for (StationChannel* c : {&stale, &recent, &closed})
        Queue(*c, 1, true, 3);
    EXPECT_EQ(m_thread.RunPass(), 1);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"B1"}));
    EXPECT_EQ(stale.Queues().FrameCount(), 1u);
    EXPECT_EQ(closed.Queues().FrameCount(), 1u);
    stale.Touch();
    EXPECT_EQ(m_thread.RunPass(), 1);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"A1"}));
}

TEST_F(DecodeThreadTest, SuccessSetsRepaintAndShowsAHiddenWindow) {
    StationChannel& a = AddChannel();
    Queue(a, 1, true, 3);
    Queue(a, 2, true);
    m_thread.RunPass();
    EXPECT_EQ(m_owner.repaint.load(), 1);
    EXPECT_EQ(m_owner.showRequests.load(), 1);
    EXPECT_EQ(a.FrameImage().Width(), 16u);
    m_owner.hidden = 0;
    m_thread.RunPass();
    EXPECT_EQ(m_owner.showRequests.load(), 1) << "a shown window is not asked again";
}

TEST_F(DecodeThreadTest, ThreadDrainsQueuesAndStops) {
    StationChannel& a = AddChannel();
    StationChannel& b = AddChannel();
    ASSERT_EQ(m_thread.Start(), 1);
    EXPECT_TRUE(m_thread.Running());
    for (uint8_t i = 1; i <= 20; ++i) {
        Queue(a, i, true);
        Queue(b, i, i % 3 != 0);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((a.Queues().FrameCount() > 0 || b.Queues().FrameCount() > 0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_thread.Stop();
    EXPECT_FALSE(m_thread.Running());
    EXPECT_EQ(a.Queues().FrameCount(), 0u);
    EXPECT_EQ(b.Queues().FrameCount(), 0u);
    EXPECT_EQ(m_log.Take().size(), 40u);
}

TEST_F(DecodeThreadTest, DecodeWaitsWhileThePictureIsDrawn) {
    StationChannel& a = AddChannel();
    Queue(a, 1, true, 3);
    std::unique_lock<std::mutex> drawing(a.PictureLock());
    ASSERT_EQ(m_thread.Start(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_owner.repaint.load(), 0);
    EXPECT_EQ(a.FrameImage().HasPixels(), false) << "the picture is not touched under the display";
    drawing.unlock();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_owner.repaint.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_thread.Stop();
    EXPECT_EQ(m_owner.repaint.load(), 1);
}

TEST_F(DecodeThreadTest, PurgeWaitsForTheChannelBeingDecoded) {
    // While the decode thread works on a channel the list lock is held, so purge cannot free it under the decoder.
    StationChannel& a = AddChannel();
    Queue(a, 1, true, 3);
    std::unique_lock<std::mutex> drawing(a.PictureLock());
    ASSERT_EQ(m_thread.Start(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the decode step now waits for the picture
    a.SetConnected(0);
    std::atomic<int> purged{0};
    std::thread purger([&] {
        m_channels.Purge();
        purged = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(purged.load(), 0);
    drawing.unlock();
    purger.join();
    m_thread.Stop();
    EXPECT_EQ(m_channels.Count(), 0);
}

} // namespace
