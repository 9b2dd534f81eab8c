/*
 * Implements the capture clock on the steady and monotonic clocks, cutting both readings to 32
 * bits, and hands out one shared instance.
 */
#include "common/capture/CaptureClock.h"

#include <chrono>
#include <thread>
#include <time.h>

namespace {

// Taken during static initialisation, so the process clock starts with the program rather than with first use.
const std::chrono::steady_clock::time_point g_processStart = std::chrono::steady_clock::now();

class RealClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override {
        // The cast keeps the low 32 bits, so this count also wraps after about 49.7 days.
        return uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_processStart)
                .count());
    }
    uint32_t SystemMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // 5 s and 250000000 ns give 5250.
        return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
    }
    void SleepMs(int ms) override {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else
            std::this_thread::yield();
    }
};

} // namespace

CaptureClock& SystemCaptureClock() {
    // Constructed once, on the first call, even when several threads arrive together.
    static RealClock clock;
    return clock;
}
