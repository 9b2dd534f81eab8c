#pragma once
// A capture clock that stands still at one moment: no grab ever finds the periodic whole-picture refresh due, and
// sleeping takes no time. Header-only, for tests, benchmarks and fuzz targets of the capture.

#include "common/capture/CaptureClock.h"

#include <cstdint>

namespace testsupport {

class StillCaptureClock final : public CaptureClock {
public:
    explicit StillCaptureClock(uint32_t ms) : m_ms(ms) {}
    uint32_t ProcessMs() override { return m_ms; }
    uint32_t SystemMs() override { return m_ms; }
    void SleepMs(int) override {}

private:
    uint32_t m_ms;
};

} // namespace testsupport
