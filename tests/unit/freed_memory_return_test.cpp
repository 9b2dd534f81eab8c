// Heap memory freed in the middle of the heap stays resident until it is handed back: FreedMemoryReturn does that
// on its own thread a moment after it is asked, once for a burst of requests.

#include "station/FreedMemoryReturn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps the compiler from leaving out an allocation whose contents nobody reads.
void Escape(void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(FreedMemoryReturn, FreedHeapGoesBackOnceAfterABurstOfRequests) {
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    // A large block freed raises the C library's threshold for blocks of their own mapping, as a channel's pictures
    // do: the blocks below then come from the heap, and a small one made after them pins the heap's top.
    void* large = std::malloc(size_t(16) << 20);
    std::memset(large, 1, size_t(16) << 20);
    Escape(large);
    std::free(large);
    std::vector<void*> blocks;
    for (int i = 0; i < 160; ++i) {
        blocks.push_back(std::malloc(size_t(1) << 20));
        std::memset(blocks.back(), 2, size_t(1) << 20);
        Escape(blocks.back());
    }
    void* pin = std::malloc(64);
    Escape(pin);
    for (void* b : blocks)
        std::free(b);
    const long held = ResidentKb();

    FreedMemoryReturn returner;
    for (int i = 0; i < 5; ++i)
        returner.Request();
    std::this_thread::sleep_for(FreedMemoryReturn::kSettle / 2);
    EXPECT_EQ(returner.Returns(), 0u) << "not before the settle time";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (returner.Returns() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(returner.Returns(), 1u) << "one return for the burst";
    const long after = ResidentKb();
    EXPECT_GT(held - after, 100 * 1024) << "resident " << held << " KiB before, " << after << " KiB after";
    std::free(pin);
}

} // namespace
