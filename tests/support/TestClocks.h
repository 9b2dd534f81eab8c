#pragma once
// Capture clocks that only the test moves, so what a grabber or a pacer does at a given time is exact. Header-only,
// for tests, benchmarks and fuzz targets of the capture.
#include "common/capture/CaptureClock.h"

#include <cstdint>

namespace testsupport {

// Stands at `now` until the test moves it; sleeping takes no time.
class StillClock final : public CaptureClock {
public:
    explicit StillClock(uint32_t start = 100) : now(start) {}
    uint32_t ProcessMs() override { return now; }
    uint32_t SystemMs() override { return now; }
    void SleepMs(int) override {}
    uint32_t now;
};

// Stands at `now` until the test moves it or a sleep moves it on by exactly the time asked for.
class ManualClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override { return now; }
    uint32_t SystemMs() override { return now; }
    void SleepMs(int ms) override { now += uint32_t(ms > 0 ? ms : 0); }
    uint32_t now = 1000;
};

} // namespace testsupport
