/*
 * Keeps a balance of decode time in microseconds. Each query or charge first calls Advance, which
 * settles the time since the last call, so no timer is needed; Charge then adds what the bytes
 * earn and takes off the time spent.
 */
#include "station/DecodeCostBudget.h"

#include <algorithm>

DecodeCostBudget::DecodeCostBudget(int64_t nowMs) : m_lastMs(nowMs) {}

void DecodeCostBudget::Advance(int64_t nowMs) {
    const int64_t elapsed = nowMs - m_lastMs;
    if (elapsed <= 0)
        return;
    m_lastMs = nowMs;
    // The throttled time counts the state the channel was in over the interval: it can change only at a charge or
    // when the allowance brings the balance back above zero, which happens at a known moment inside it.
    int64_t throttled = 0;
    if (m_balanceUs < 0) {
        // Rounded up to the millisecond at which the debt is paid. With a balance of -50000 and
        // 800 ms elapsed, needMs is 500: 500 ms count as throttled, the other 300 take off 150,
        // and the balance ends at 30000.
        const int64_t needMs = (-m_balanceUs * 1000 + kAllowanceUsPerSecond - 1) / kAllowanceUsPerSecond;
        throttled = std::min(elapsed, needMs);
    }
    m_throttledMs = std::max<int64_t>(0, m_throttledMs + throttled - (elapsed - throttled) / 2);
    m_balanceUs = std::min(kBurstUs, m_balanceUs + elapsed * kAllowanceUsPerSecond / 1000);
}

void DecodeCostBudget::Charge(uint64_t bytes, int64_t cpuUs, int64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    Advance(nowMs);
    const int64_t earned = int64_t(std::min<uint64_t>(bytes, uint64_t(1) << 40) * kAllowanceUsPerKilobyte / 1024);
    // The cap applies before the cost is taken, so earnings beyond a full bank are lost: at
    // 1000000, a 512-byte frame costing 3000 leaves 997000.
    m_balanceUs = std::min(kBurstUs, m_balanceUs + earned) - std::max<int64_t>(0, cpuUs);
    m_spentUs += std::max<int64_t>(0, cpuUs);
    m_bytes += bytes;
}

bool DecodeCostBudget::Throttled(int64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    Advance(nowMs);
    return m_balanceUs < 0;
}

bool DecodeCostBudget::OverLimit(int64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    Advance(nowMs);
    return m_throttledMs >= kCloseAfterThrottledMs;
}

int64_t DecodeCostBudget::SpentUs() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_spentUs;
}

uint64_t DecodeCostBudget::ChargedBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
}

int64_t DecodeCostBudget::BalanceUs(int64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    Advance(nowMs);
    return m_balanceUs;
}

int64_t DecodeCostBudget::ThrottledMs(int64_t nowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    Advance(nowMs);
    return m_throttledMs;
}
