/*
 * Integer arithmetic for spacing capture cycles, with inputs clamped so that no division meets
 * zero.
 */
#include "presenter/CapturePacing.h"

#include <algorithm>
#include <cstdint>

namespace capture_pacing {

int PacingFactor(int maxCpuLoad, int processors) {
    int64_t b = int64_t(maxCpuLoad) * processors;
    if (b <= 0)
        b = maxCpuLoad;
    b = std::clamp<int64_t>(b, 1, 100);
    return int((100 - b) * 100 / b);
}

int FrameInterval(int frameRate) {
    return 1000 / std::max(frameRate, 1);
}

// With interval 83 and factor 300, a cycle of 20 ms sleeps max(63, 60) = 63; one of 40 ms sleeps
// max(43, 120) = 120.
int SleepAfterCycle(int frameInterval, int pacingFactor, int dt) {
    const int64_t byRate = int64_t(frameInterval) - dt;
    const int64_t byBudget = int64_t(pacingFactor) * dt / 100;
    return int(std::clamp<int64_t>(std::max(byRate, byBudget), 0, INT32_MAX));
}

} // namespace capture_pacing
