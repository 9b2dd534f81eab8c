#pragma once
// DecodeCostBudget: how much decoding time one channel may take, against what it sends. A frame may cost far more
// to decode than its size: a delta frame of a few hundred bytes can tell every block of a huge picture to come
// back from its history, which costs the decoder as much as a full picture of fresh pixels. So each channel earns
// decode time, kAllowanceUsPerSecond of processor time for every second and kAllowanceUsPerKilobyte for every
// kilobyte of frames it sends, banked up to kBurstUs, and pays the thread processor time each of its frames took.
//
// While the balance is below zero the channel is throttled: its frames are not decoded and not acknowledged, so
// an honest presenter slows to what its budget pays for, and one that ignores the acknowledgement window fills
// its queue and is closed at the queue's bounds. A channel throttled for kCloseAfterThrottledMs (counted up
// while it is throttled and down at half that rate while it is not) is closed for misbehaving.
//
// What honest streams use of it is in docs/performance.md ("Decode time per channel"): far less than a tenth.
//
// Plain logic on milliseconds of a clock that never goes back; one lock inside, so the decode thread that
// charges and the main thread that asks may call it at once.

#include <cstdint>
#include <mutex>

class DecodeCostBudget {
public:
    static constexpr int64_t kAllowanceUsPerSecond = 100'000; // a tenth of a processor
    static constexpr int64_t kAllowanceUsPerKilobyte = 2'000;
    static constexpr int64_t kBurstUs = 1'000'000;
    static constexpr int64_t kCloseAfterThrottledMs = 10'000;

    explicit DecodeCostBudget(int64_t nowMs = 0);

    // A frame of `bytes` bytes was decoded in `cpuUs` microseconds of the decoding thread's processor time.
    void Charge(uint64_t bytes, int64_t cpuUs, int64_t nowMs);
    // True while the channel has spent more than it earned.
    bool Throttled(int64_t nowMs);
    // True once the channel has been throttled for too long: the station closes it.
    bool OverLimit(int64_t nowMs);

    // For the statistics and the benchmarks: what the channel spent and sent so far, and its balance now.
    int64_t SpentUs() const;
    uint64_t ChargedBytes() const;
    int64_t BalanceUs(int64_t nowMs);
    int64_t ThrottledMs(int64_t nowMs);

private:
    // Adds the time allowance and counts the throttled time up to nowMs. Under m_lock.
    void Advance(int64_t nowMs);

    mutable std::mutex m_lock;
    int64_t m_balanceUs = kBurstUs;
    int64_t m_lastMs = 0;
    int64_t m_throttledMs = 0;
    int64_t m_spentUs = 0;
    uint64_t m_bytes = 0;
};
