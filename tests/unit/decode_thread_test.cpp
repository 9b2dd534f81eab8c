/*
 * Queues scripted frames on station channels and checks which of them CDecodeThread decodes, in
 * what order, and what it tells its owner. Queue puts a frame on a channel and signals the
 * workers; the channel's ScriptedDecoder writes it to a shared DecodeLog, and a success reaches
 * the RecordingOwner. Some tests call RunPass on their own thread, which makes the order exact,
 * while others use Start and Stop with real workers. Those wait on the log, the queues or the
 * owner's flags, and stop the workers before the final checks.
 */
#include "station/CDecodeThread.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Test frames: byte 0 names the frame in the log, byte 1 says whether it decodes.
// Byte 1 = 2 makes the decode wait until the gate opens, so a test can hold a decode in progress.
struct DecodeLog {
    // Guards gateOpen, waiting and order, which workers and the test thread share; a test that
    // reads order directly must hold it.
    std::mutex lock;
    // Serves both directions: a decoder reaching the gate wakes the test, and opening the gate
    // wakes the decoders.
    std::condition_variable opened;
    bool gateOpen = false;
    int waiting = 0;
    std::vector<std::string> order;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(s);
    }
    // The decoder counts itself in before it sleeps, so the test can know that a decode is in
    // progress. The gate is not closed again once open, and later held frames pass straight
    // through.
    void WaitAtGate() {
        std::unique_lock<std::mutex> g(lock);
        ++waiting;
        opened.notify_all();
        opened.wait(g, [&] { return gateOpen; });
        --waiting;
    }
    // Gives up after ten seconds and returns false, so a worker that never arrives fails the test
    // instead of hanging it.
    bool WaitForWaiting(int n) {
        std::unique_lock<std::mutex> g(lock);
        return opened.wait_for(g, std::chrono::seconds(10), [&] { return waiting >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(lock);
        gateOpen = true;
        opened.notify_all();
    }
    // Moves the list out and leaves it empty, so the next call returns just what was decoded since
    // this one.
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
        // Logged before the outcome is decided, so failed and held frames appear as well. Frame 2
        // of channel A is logged as "A2".
        m_log.Add(m_channel + std::to_string(frame[0]));
        if (frame[1] == 0)
            return 0;
        if (frame[1] == 2)
            m_log.WaitAtGate();
        // Create reports success as 0 and Decode as 1, hence the turn. The width of 16 is what
        // tests later look for in the front picture.
        return picture.Create(16, 16) == 0 ? 1 : 0;
    }

private:
    DecodeLog& m_log;
    std::string m_channel;
};

// Stands in for the window that owns the decode thread. Its members are atomic because workers
// call it while the test thread reads it. It starts out hidden, so a first success has a reason to
// ask for the window.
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
    // Hooks runs while the members are still being built, and its lambda keeps this, so the log
    // and the letter counter are declared ahead of m_channels.
    DecodeThreadTest() : m_channels(Hooks()), m_thread(m_channels) { m_thread.SetOwner(&m_owner); }

    StationChannelHooks Hooks() {
        StationChannelHooks h;
        h.makeDecoder = [this](wire::FrameCodec) {
            // Letters go by the order in which decoders are made: the first channel added is A,
            // the second B. The expected logs rely on this.
            return std::make_unique<ScriptedDecoder>(m_log, std::string(1, char('A' + m_made++)));
        };
        return h;
    }

    // A channel as admission leaves it: connected, touched, in the next slot.
    StationChannel& AddChannel() {
        auto c = std::make_unique<StationChannel>(m_channels.Hooks());
        c->Connection().SetConnected(1);
        c->Touch();
        // Taken before the move below empties the pointer; the channel itself stays where it is,
        // owned by the list.
        StationChannel& ref = *c;
        EXPECT_TRUE(m_channels.Add(std::move(c)));
        return ref;
    }

    // Builds a four-byte payload in the form the scripted decoder reads. A held frame gets 2 in
    // byte 1 whatever decodes says, and it succeeds once the gate opens.
    static void Queue(StationChannel& c, uint8_t name, bool decodes, uint32_t type = 4, bool held = false) {
        QueuedMessage m;
        m.type = type;
        m.payload = {name, uint8_t(held ? 2 : decodes ? 1 : 0), 0, 0};
        m.value = uint32_t(m.payload.size());
        ASSERT_TRUE(c.Queues().AppendFrame(std::move(m)));
        // Signalled after the append, so a worker woken by it finds the frame already queued.
        StationDecodeSignal().Notify();
    }
    static bool WaitFor(const std::function<bool()>& done) { return testsupport::PollFor(done, 10000, 2); }

    // Declaration order matters: members are destroyed in reverse, so the thread goes before the
    // channels, owner and log it uses.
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
    // The first pass takes A1 and B1 and returns 2; B is then empty, so the next two return 1 each
    // for A2 and A3.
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
    // The first pass succeeded and set both, so they are cleared to show what the failing frame
    // does by itself.
    m_owner.repaint = 0;
    m_owner.showRequests = 0;
    // The return value counts successful decodes. Zero therefore does not mean that the queues are
    // empty: here a frame was consumed and another is waiting.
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
    // An age of 60 no longer counts as alive while 58 still does, so the limit lies between them.
    stale.SetLastActivityTime(StationChannel::Now() - 60);
    recent.SetLastActivityTime(StationChannel::Now() - 58);
    closed.Connection().SetConnected(0);
    for (StationChannel* c : {&stale, &recent, &closed})
        Queue(*c, 1, true, 3);
    EXPECT_EQ(m_thread.RunPass(), 1);
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"B1"}));
    EXPECT_EQ(stale.Queues().FrameCount(), 1u);
    EXPECT_EQ(closed.Queues().FrameCount(), 1u);
    // New activity brings the channel back, and the frame it kept is decoded. The closed channel
    // still contributes nothing, so the pass returns 1.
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
    EXPECT_EQ(a.Pictures().Front().Width(), 16u);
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
        // Every third frame of B fails, 6 of its 20. They are logged and removed like the others,
        // so the log still reaches 40.
        Queue(b, i, i % 3 != 0);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((a.Queues().FrameCount() > 0 || b.Queues().FrameCount() > 0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The log is counted after the stop, when no worker can still be adding to it.
    m_thread.Stop();
    EXPECT_FALSE(m_thread.Running());
    EXPECT_EQ(a.Queues().FrameCount(), 0u);
    EXPECT_EQ(b.Queues().FrameCount(), 0u);
    EXPECT_EQ(m_log.Take().size(), 40u);
}

TEST_F(DecodeThreadTest, DrawingHoldsUpOnlyThePictureSwap) {
    // While the display draws the front picture the decoder works on the back one; only the swap waits.
    StationChannel& a = AddChannel();
    Queue(a, 1, true, 3);
    // Takes the picture lock as the display would while drawing, before the worker starts, so the
    // first swap is bound to meet it.
    std::unique_lock<std::mutex> drawing(a.Pictures().Lock());
    ASSERT_EQ(m_thread.Start(), 1);
    // Looks at the log in place, since Take would remove the entry that is checked next.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(m_log.lock);
        return m_log.order.size() == 1;
    })) << "the frame was decoded during the drawing";
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"A1"}));
    EXPECT_FALSE(a.Pictures().Front().HasPixels()) << "the drawn picture is not touched";
    // The repaint request comes after the swap; set earlier, it would have the display draw the
    // old picture again.
    EXPECT_EQ(m_owner.repaint.load(), 0);
    // Must come before the next wait, because the swap cannot happen while this thread holds the
    // lock.
    drawing.unlock();
    EXPECT_TRUE(WaitFor([&] { return m_owner.repaint.load() == 1; }));
    m_thread.Stop();
    std::lock_guard<std::mutex> shown(a.Pictures().Lock());
    EXPECT_EQ(a.Pictures().Front().Width(), 16u);
}

TEST_F(DecodeThreadTest, PurgeDuringADecodeDoesNotWaitForIt) {
    // The decoder and the pictures outlive a channel purged while one of its frames is decoded.
    StationChannel& a = AddChannel();
    Queue(a, 1, true, 3, true);
    Queue(a, 2, true);
    ASSERT_EQ(m_thread.Start(), 1);
    // Makes sure frame 1 is inside the decoder before the channel goes; otherwise the purge could
    // win the race and nothing would be decoded.
    ASSERT_TRUE(m_log.WaitForWaiting(1));
    // A disconnected channel is one the purge removes. The list owned it, so the reference a is
    // not used after that call.
    a.Connection().SetConnected(0);
    m_channels.Purge();
    EXPECT_EQ(m_channels.Count(), 0) << "purge went ahead during the decode";
    // Has to come before Stop, as the worker sits at the gate until it opens.
    m_log.Open();
    EXPECT_TRUE(WaitFor([&] { return m_owner.repaint.load() == 1; })) << "the decode in progress is published";
    m_thread.Stop();
    EXPECT_EQ(m_log.Take(), (std::vector<std::string>{"A1"})) << "the purged channel's queue went with it";
}

TEST_F(DecodeThreadTest, AWorkerTakesTheChannelsInTurn) {
    // One worker and every queue filled before it starts: each look begins one slot further on, so of n channels
    // each one that has frames gets one in every n decodes, and a channel early in the list never makes the
    // others wait for its whole queue.
    const std::vector<std::vector<int>> layouts = {{3, 3}, {2, 2, 2}, {8, 1}, {1, 3, 0, 2}, {0, 0, 5, 1}, {6, 6, 6, 6}};
    for (const std::vector<int>& frames : layouts) {
        SCOPED_TRACE(::testing::PrintToString(frames));
        // Each layout gets its own log, counter and channels, so letters start at A again. The
        // hooks refer to the first two, which are declared earlier and so outlive the channels.
        DecodeLog log;
        int made = 0;
        StationChannelHooks hooks;
        hooks.makeDecoder = [&](wire::FrameCodec) {
            return std::make_unique<ScriptedDecoder>(log, std::string(1, char('A' + made++)));
        };
        ChannelList channels(hooks);
        size_t total = 0;
        for (int n : frames) {
            auto channel = std::make_unique<StationChannel>(channels.Hooks());
            channel->Connection().SetConnected(1);
            channel->Touch();
            for (int f = 1; f <= n; ++f)
                Queue(*channel, uint8_t(f), true, f == 1 ? 3 : 4);
            total += size_t(n);
            ASSERT_TRUE(channels.Add(std::move(channel)));
        }
        CDecodeThread one(channels, 1);
        ASSERT_EQ(one.Start(), 1);
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> g(log.lock);
            return log.order.size() == total;
        }));
        one.Stop();
        const std::vector<std::string> order = log.Take();
        ASSERT_EQ(order.size(), total);
        const int n = int(frames.size());
        for (int c = 0; c < n; ++c) {
            const char name = char('A' + c);
            // Starting at -1 holds the first frame to the same limit: it must be among the first n
            // decodes.
            int last = -1, decoded = 0;
            for (int at = 0; at < int(order.size()); ++at) {
                if (order[size_t(at)][0] != name)
                    continue;
                ++decoded;
                EXPECT_EQ(order[size_t(at)], name + std::to_string(decoded)) << "in arrival order";
                // For {8, 1} the limit is 2: in A1 B1 A2, B1 is at 1 and 1 - (-1) = 2 passes.
                // Draining A first would put B1 at 8, a gap of 9.
                EXPECT_LE(at - last, n) << name << decoded << " waited more than " << n
                                        << " decodes: " << ::testing::PrintToString(order);
                last = at;
            }
            EXPECT_EQ(decoded, frames[size_t(c)]) << name;
        }
    }
}

TEST_F(DecodeThreadTest, ChannelsDecodeSideBySide) {
    // One channel's long decode does not hold the others back.
    CDecodeThread two(m_channels, 2);
    // The fixture's own thread is never started here, so these two workers have the channel list
    // to themselves.
    two.SetOwner(&m_owner);
    StationChannel& a = AddChannel();
    StationChannel& b = AddChannel();
    Queue(a, 1, true, 3, true);
    Queue(b, 1, true, 3, true);
    ASSERT_EQ(two.Start(), 1);
    // A lone worker would stay at the gate with the first frame, the count would never reach 2,
    // and the wait would time out.
    EXPECT_TRUE(m_log.WaitForWaiting(2)) << "both channels are being decoded at once";
    m_log.Open();
    EXPECT_TRUE(WaitFor([&] { return m_owner.repaint.load() == 1; }));
    two.Stop();
    (void)a;
    (void)b;
}

TEST_F(DecodeThreadTest, FramesOfEachChannelDecodeInArrivalOrderOnEveryWorker) {
    // Four workers, three channels, frames queued while the workers run: each channel's frames in order, none lost.
    CDecodeThread four(m_channels, 4);
    four.SetOwner(&m_owner);
    StationChannel* c[3] = {&AddChannel(), &AddChannel(), &AddChannel()};
    ASSERT_EQ(four.Start(), 1);
    // Frame numbers travel in one byte, so this must stay at 255 or below; beyond that they would
    // wrap and the comparison with i + 1 would fail.
    constexpr int kFrames = 200;
    for (int i = 1; i <= kFrames; ++i)
        for (StationChannel* ch : c)
            Queue(*ch, uint8_t(i), true, i == 1 ? 3 : 4);
    EXPECT_TRUE(WaitFor(
        [&] { return c[0]->Queues().FrameCount() + c[1]->Queues().FrameCount() + c[2]->Queues().FrameCount() == 0; }));
    four.Stop();
    // Splits the log by channel: "B17" adds 17 to the list under B. How the channels interleave is
    // left open, as it depends on the scheduling of the workers.
    std::map<char, std::vector<int>> seen;
    for (const std::string& s : m_log.Take())
        seen[s[0]].push_back(std::stoi(s.substr(1)));
    ASSERT_EQ(seen.size(), 3u);
    for (auto& [channel, frames] : seen) {
        ASSERT_EQ(frames.size(), size_t(kFrames)) << channel;
        for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(frames[size_t(i)], i + 1) << channel << " frame " << i;
    }
}

} // namespace
