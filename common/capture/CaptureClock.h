#pragma once
// The two millisecond clocks and the sleep the capture thread paces itself with. Behind an interface so the
// pacing and the full-refresh rule can be tested without waiting.

#include <cstdint>

class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    // Milliseconds since the process started.
    virtual uint32_t ProcessMs() = 0;
    // Milliseconds since the system started; wraps after 49.7 days, so compare differences as unsigned.
    virtual uint32_t SystemMs() = 0;
    // Sleeps ms milliseconds; 0 only yields the processor.
    virtual void SleepMs(int ms) = 0;
};

// The real clocks (steady and monotonic), shared by everything in the process.
CaptureClock& SystemCaptureClock();
