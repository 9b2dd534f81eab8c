#pragma once
// GuessBudget: bounds the wrong access tries the station answers overall, whatever the number of addresses they
// come from (the per-address GuessBackoff slows one address; this bounds them all together). A token bucket: it
// holds at most kBurst tries and gains one every kRefillMs. A try takes a token before it is checked, and a right
// one gives it back, so only wrong tries spend the budget and an honest presenter never pays for another's guesses.
//
// Nobody is refused by the budget: a try that finds no token waits in the check queue (PasswordCheckWorker) until
// one comes, and is answered then. The answer of a try, right or wrong, is never given before its token: a quick
// "yes" beside a slow "no" would tell a guesser which of its tries was right without a token.
//
// The last kReserve tokens are kept for a newcomer (CheckTurn says who may spend them): guessers from addresses
// that have tried before spend the budget only down to them, and a newcomer with the right secret, checked at once
// with one of them, gives it back. The reserve is part of the burst, so it changes nothing in the figure below.
//
// Figure: at most kBurst + T / kRefillMs wrong tries are answered in a time T: 10 + 80 = 90 in an 8-hour day. A
// 4-digit screen code (10,000 values, a new one every 10 minutes and after each admission) is then guessed within
// the day with a chance of at most 90 / 10,000 = 0.9 %; a password of more than four digits' strength, less.
//
// Plain logic: the caller passes milliseconds on a clock that never goes back, and guards the object.

#include <cstdint>

class GuessBudget {
public:
    static constexpr int kBurst = 10;
    static constexpr int64_t kRefillMs = 6 * 60 * 1000;
    static constexpr int kReserve = 3;

    explicit GuessBudget(int64_t nowMs = 0) : m_tokens(kBurst), m_lastRefillMs(nowMs) {}

    // Tokens available at nowMs (0 .. kBurst).
    int Available(int64_t nowMs);
    // Takes one token for a try about to be checked; false when none is left.
    bool Take(int64_t nowMs);
    // A checked try was right: its token comes back (never above kBurst).
    void GiveBack(int64_t nowMs);
    // When the next token comes (nowMs when one is there).
    int64_t NextTokenAtMs(int64_t nowMs);
    // When the budget gains its next token (INT64_MAX while it is full).
    int64_t NextGainAtMs(int64_t nowMs);

private:
    void Refill(int64_t nowMs);
    int m_tokens;
    int64_t m_lastRefillMs;
};
