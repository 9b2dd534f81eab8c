// The trial of a first key frame on a station without a password: only a frame that decodes into a picture of at
// least one block each way passes, and the queue takes the smallest picture first, so a crowd of huge frames or
// garbage cannot hold up an ordinary one, and a full queue fails the largest waiting picture for a smaller one.

#include "station/FirstFrameTrial.h"
#include "station/ScreenFrameDecoder.h"
#include "tests/support/FrameBuilder.h"
#include "tests/support/HostilePeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> SolidKey(int w, int h) {
    return testsupport::AllSolidFrame(w, h, true, 0x1234);
}

bool WaitDone(const FirstFrameTicket& t) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (t.State() == FirstFrameTicket::kPending && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return t.State() != FirstFrameTicket::kPending;
}

TEST(FirstFrameTrial, OnlyAFrameThatDecodesIntoAPicturePasses) {
    std::vector<uint8_t> garbage(8192);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 2654435761u >> 13);
    const std::vector<uint8_t> key = SolidKey(320, 240);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool passes;
    } cases[] = {
        {"a 320 x 240 key frame", key, true},
        {"a 16 x 16 key frame: one block", SolidKey(16, 16), true},
        {"8 KB of garbage", garbage, false},
        {"nothing", {}, false},
        {"the key frame cut in half", std::vector<uint8_t>(key.begin(), key.begin() + long(key.size() / 2)), false},
        {"a delta frame", testsupport::AllSolidFrame(320, 240, false, 1), false},
    };
    FirstFrameTrial trials;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenFrameDecoder inline_;
        EXPECT_EQ(FirstFrameTrial::Passes(inline_, c.frame.data(), uint32_t(c.frame.size())), c.passes);
        auto ticket = trials.Submit(std::make_unique<ScreenFrameDecoder>(), c.frame);
        ASSERT_TRUE(WaitDone(*ticket));
        EXPECT_EQ(ticket->State(), c.passes ? FirstFrameTicket::kPassed : FirstFrameTicket::kFailed);
    }
}

TEST(FirstFrameTrial, TheSmallestPictureGoesFirstAndAFullQueueFailsTheLargest) {
    FirstFrameTrial trials;
    const std::vector<uint8_t> huge = SolidKey(4096, 4096);
    std::vector<std::shared_ptr<FirstFrameTicket>> large;
    for (size_t i = 0; i < FirstFrameTrial::kMaxQueued + 1; ++i)
        large.push_back(trials.Submit(std::make_unique<ScreenFrameDecoder>(), huge));
    // The queue is full (the first may be running already, and the last found no room): a small picture still gets
    // in, ahead of them all.
    auto small = trials.Submit(std::make_unique<ScreenFrameDecoder>(), SolidKey(320, 240));
    ASSERT_TRUE(WaitDone(*small));
    EXPECT_EQ(small->State(), FirstFrameTicket::kPassed);
    EXPECT_LE(trials.Run(), 3u) << "the small one ran before the huge ones queued ahead of it";
    int failedAtOnce = 0;
    for (auto& t : large) {
        failedAtOnce += t->State() == FirstFrameTicket::kFailed;
        t->Abandon();
    }
    // One made room for the small one; the last found no room too unless the first was taken off the queue
    // before it came.
    EXPECT_GE(failedAtOnce, 1);
    EXPECT_LE(failedAtOnce, 2);
    EXPECT_LE(trials.Queued(), FirstFrameTrial::kMaxQueued);
}

} // namespace
