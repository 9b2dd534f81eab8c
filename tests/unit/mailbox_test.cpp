// The worker threads' mailbox, with a real worker thread on the taking side.

#include "common/thread/Mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(Mailbox, ItemsComeInOrderWithFirstOnesAhead) {
    Mailbox<int> box;
    box.Post(1);
    box.Post(2);
    box.PostFirst(0);
    box.Post(3);
    box.PostFirst(-1);
    std::vector<int> taken;
    for (int i = 0; i < 5; ++i)
        taken.push_back(*box.Take());
    EXPECT_EQ(taken, (std::vector<int>{-1, 0, 1, 2, 3}));
}

TEST(Mailbox, TakeWaitsForAPostFromAnotherThread) {
    Mailbox<int> box;
    std::future<std::optional<int>> taken = std::async(std::launch::async, [&] { return box.Take(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(taken.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    box.Post(7);
    EXPECT_EQ(taken.get(), 7);
}

TEST(Mailbox, CloseWakesTheWorkerAndDropsWhatWaits) {
    Mailbox<int> box;
    std::future<std::optional<int>> waiting = std::async(std::launch::async, [&] { return box.Take(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    box.Close();
    EXPECT_FALSE(waiting.get().has_value());

    Mailbox<int> full;
    full.Post(1);
    full.Post(2);
    full.Close();
    full.Post(3); // after the close: dropped
    EXPECT_FALSE(full.Take().has_value());
    full.WaitIdle(); // a closed mailbox is never waited on
}

// WaitIdle returns only once the worker has handled every item, that is, come back to Take after the last one.
TEST(Mailbox, WaitIdleWaitsUntilTheLastItemIsHandled) {
    Mailbox<int> box;
    std::atomic<int> handled{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread worker([&] {
        while (const std::optional<int> item = box.Take()) {
            if (*item == 2)
                released.wait();
            handled.fetch_add(1);
        }
    });
    box.Post(1);
    box.Post(2);
    std::future<void> idle = std::async(std::launch::async, [&] { box.WaitIdle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(idle.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "item 2 is still in hand";
    release.set_value();
    idle.get();
    EXPECT_EQ(handled.load(), 2);
    box.Close();
    worker.join();
}

} // namespace
