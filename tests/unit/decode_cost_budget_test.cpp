// The decode time budget of a channel, on a simulated clock: streams whose frames pay for their decode time are
// never held back, a stream whose tiny frames cost whole pictures is throttled to its allowance and closed after
// ten seconds of it, and a short costly burst is forgiven.

#include "station/DecodeCostBudget.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Stream {
    const char* name;
    double framesPerSecond; // as fast as the window lets it, at most this
    uint64_t bytes;         // per frame
    int64_t cpuUs;          // decode time per frame
    int64_t heavyUntilMs;   // frames cost cpuUs until then, and after it come at 12 a second costing 1 ms (0: always)
    bool throttled;         // ever held back
    bool closed;            // within 30 s
};

struct Outcome {
    int frames = 0;
    bool throttled = false;
    int64_t closedAtMs = -1;
};

// A presenter that sends a frame whenever its rate allows and the station is not holding it back; each frame is
// decoded at once. 30 simulated seconds, in milliseconds.
Outcome RunStream(const Stream& s) {
    DecodeCostBudget budget(0);
    Outcome o;
    const double gapMs = 1000.0 / s.framesPerSecond;
    double nextMs = 0;
    for (int64_t now = 0; now < 30'000; ++now) {
        if (budget.OverLimit(now)) {
            o.closedAtMs = now;
            break;
        }
        if (budget.Throttled(now)) {
            o.throttled = true;
            continue;
        }
        if (now < nextMs)
            continue;
        const bool heavy = s.heavyUntilMs == 0 || now < s.heavyUntilMs;
        budget.Charge(s.bytes, heavy ? s.cpuUs : 1000, now);
        ++o.frames;
        nextMs = now + (heavy ? gapMs : 1000.0 / 12);
    }
    return o;
}

TEST(DecodeCostBudget, StreamsThatPayForTheirDecodeTimeAreNeverHeldBack) {
    const Stream cases[] = {
        // 1080p desktop work: frames of tens of kilobytes decode in a few milliseconds.
        {"1080p slides, 12 frames/s of 40 KB at 3 ms", 12, 40'000, 3'000, 0, false, false},
        {"4K photo changes, 12 frames/s of 600 KB at 40 ms", 12, 600'000, 40'000, 0, false, false},
        // Small frames that cost little: typing, a blinking cursor.
        {"typing, 12 frames/s of 300 B at 0.2 ms", 12, 300, 200, 0, false, false},
        // A 4K key frame of an empty desktop every 100 frames is a few kilobytes that fill 33 MB: the bank pays.
        {"an empty 4K desktop, 1 frame/s of 3 KB at 25 ms", 1, 3'000, 25'000, 0, false, false},
        // The attack: 143 bytes telling every block of a 4096 x 4096 picture to come back from its history.
        {"143-byte frames costing 20 ms each, as fast as allowed", 1000, 143, 20'000, 0, true, true},
        {"a 3 s burst of such frames, then 12 cheap ones a second", 1000, 143, 20'000, 3'000, true, false},
    };
    for (const Stream& s : cases) {
        SCOPED_TRACE(s.name);
        const Outcome o = RunStream(s);
        EXPECT_EQ(o.throttled, s.throttled);
        EXPECT_EQ(o.closedAtMs >= 0, s.closed) << "closed at " << o.closedAtMs << " ms";
        if (!s.throttled) {
            EXPECT_GE(o.frames, int(s.framesPerSecond * 30 * 0.99)) << "served at its own rate";
        }
        if (s.closed) {
            // Ten seconds of throttling after the bank ran out; held to a tenth of a processor meanwhile.
            EXPECT_GE(o.closedAtMs, DecodeCostBudget::kCloseAfterThrottledMs);
            EXPECT_LE(o.closedAtMs, 15'000);
            const double allowedFrames =
                double(DecodeCostBudget::kBurstUs + o.closedAtMs * DecodeCostBudget::kAllowanceUsPerSecond / 1000) /
                    double(s.cpuUs) +
                1;
            EXPECT_LE(o.frames, int(allowedFrames * 1.05)) << "decoded no more than the allowance pays for";
        }
    }
}

TEST(DecodeCostBudget, TheBalanceRefillsWithTimeUpToTheBank) {
    DecodeCostBudget b(0);
    EXPECT_EQ(b.BalanceUs(0), DecodeCostBudget::kBurstUs);
    b.Charge(0, 1'500'000, 0);
    EXPECT_TRUE(b.Throttled(0));
    EXPECT_TRUE(b.Throttled(4'999)) << "0.5 s of debt at a tenth of a processor a second: 5 s";
    EXPECT_FALSE(b.Throttled(5'000));
    EXPECT_EQ(b.BalanceUs(100'000), DecodeCostBudget::kBurstUs) << "idle time banks no more than the bank";
    // Throttled time counts up while throttled and down at half that rate after.
    DecodeCostBudget c(0);
    c.Charge(0, DecodeCostBudget::kBurstUs + 800'000, 0); // 8 s to earn back
    EXPECT_EQ(c.ThrottledMs(8'000), 8'000);
    EXPECT_EQ(c.ThrottledMs(12'000), 6'000);
    EXPECT_FALSE(c.OverLimit(12'000));
    EXPECT_EQ(c.SpentUs(), DecodeCostBudget::kBurstUs + 800'000);
}

} // namespace
