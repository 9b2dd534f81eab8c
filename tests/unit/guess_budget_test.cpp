// The overall budget of wrong access tries: a burst, then one try per refill interval whatever the number of
// addresses, right tries free, and the figure the manual states for a 4-digit code over an 8-hour day.

#include "station/GuessBudget.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMinute = 60 * 1000;

TEST(GuessBudget, ABurstThenOneTokenPerIntervalAndNeverMoreThanTheBurst) {
    GuessBudget budget(0);
    for (int i = 0; i < GuessBudget::kBurst; ++i)
        EXPECT_TRUE(budget.Take(0)) << i;
    EXPECT_FALSE(budget.Take(0));
    EXPECT_EQ(budget.NextTokenAtMs(0), GuessBudget::kRefillMs);
    EXPECT_FALSE(budget.Take(GuessBudget::kRefillMs - 1));
    EXPECT_TRUE(budget.Take(GuessBudget::kRefillMs));
    EXPECT_FALSE(budget.Take(GuessBudget::kRefillMs));
    // A long quiet time fills it to the burst, not beyond.
    EXPECT_EQ(budget.Available(1000 * GuessBudget::kRefillMs), GuessBudget::kBurst);
}

TEST(GuessBudget, ARightTryGivesItsTokenBack) {
    GuessBudget budget(0);
    for (int i = 0; i < GuessBudget::kBurst; ++i)
        ASSERT_TRUE(budget.Take(0));
    // With the budget spent by guesses, an honest try that waited for the next token gets in and costs nothing.
    ASSERT_TRUE(budget.Take(GuessBudget::kRefillMs));
    budget.GiveBack(GuessBudget::kRefillMs);
    EXPECT_EQ(budget.Available(GuessBudget::kRefillMs), 1);
    // Giving back never goes past the burst.
    GuessBudget full(0);
    full.GiveBack(0);
    EXPECT_EQ(full.Available(0), GuessBudget::kBurst);
}

// A guesser that spends every token as soon as it comes, over a working day: the wrong tries it gets answered,
// and its chance against a 4-digit code (at most one try per value, each code 1 in 10,000).
TEST(GuessBudget, AnEightHourDayOfGuessingAnswersAtMostNinetyWrongTries) {
    GuessBudget budget(0);
    int answered = 0;
    for (int64_t t = 0; t <= 8 * 60 * kMinute; t += 1000)
        while (budget.Take(t))
            ++answered;
    EXPECT_EQ(answered, GuessBudget::kBurst + 80);
    EXPECT_LT(double(answered) / 10000.0, 0.01);
}

TEST(GuessBudget, AClockThatStandsStillOrRefillsInPiecesCountsEachIntervalOnce) {
    GuessBudget budget(5 * kMinute);
    for (int i = 0; i < GuessBudget::kBurst; ++i)
        ASSERT_TRUE(budget.Take(5 * kMinute));
    int gained = 0;
    for (int64_t t = 5 * kMinute; t < 5 * kMinute + 3 * GuessBudget::kRefillMs; t += 7 * 1000)
        gained += budget.Take(t) ? 1 : 0;
    EXPECT_EQ(gained, 2); // the third interval ends just past the loop
}

} // namespace
