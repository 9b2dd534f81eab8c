/*
 * Counts tokens without a timer: each public method first calls Refill, which credits the time
 * passed since the last refill.
 */
#include "station/GuessBudget.h"

#include <limits>

void GuessBudget::Refill(int64_t nowMs) {
    if (m_tokens >= kBurst) {
        m_lastRefillMs = nowMs; // a full bucket gains nothing, and its next token counts from when it is spent
        return;
    }
    if (nowMs <= m_lastRefillMs)
        return;
    const int64_t gained = (nowMs - m_lastRefillMs) / kRefillMs;
    if (gained <= 0)
        return;
    // Compared before the narrowing cast, so a long idle time cannot overflow int.
    if (gained >= kBurst - m_tokens) {
        m_tokens = kBurst;
        m_lastRefillMs = nowMs;
        return;
    }
    m_tokens += int(gained);
    // Advances by whole intervals only: after 15 minutes two tokens are added and the remaining 3
    // minutes count towards the next.
    m_lastRefillMs += gained * kRefillMs;
}

int GuessBudget::Available(int64_t nowMs) {
    Refill(nowMs);
    return m_tokens;
}

bool GuessBudget::Take(int64_t nowMs) {
    Refill(nowMs);
    if (m_tokens <= 0)
        return false;
    --m_tokens;
    return true;
}

void GuessBudget::GiveBack(int64_t nowMs) {
    Refill(nowMs);
    // Refill may have filled the bucket since the token was taken; the returned one is then
    // dropped.
    if (m_tokens < kBurst)
        ++m_tokens;
}

int64_t GuessBudget::NextTokenAtMs(int64_t nowMs) {
    Refill(nowMs);
    return m_tokens > 0 ? nowMs : m_lastRefillMs + kRefillMs;
}

int64_t GuessBudget::NextGainAtMs(int64_t nowMs) {
    Refill(nowMs);
    return m_tokens >= kBurst ? std::numeric_limits<int64_t>::max() : m_lastRefillMs + kRefillMs;
}
