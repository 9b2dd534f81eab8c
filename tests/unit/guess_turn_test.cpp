// Whose access try is checked next when guessers from many addresses keep the overall budget spent: the order by
// each address's record, the reserve kept for a lone newcomer, and the check worker that applies both.

#include "station/CheckTurn.h"
#include "station/GuessBudget.h"
#include "station/GuessRecord.h"
#include "station/PasswordCheckWorker.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kAll = GuessBudget::kBurst;
constexpr int kOnlyReserve = GuessBudget::kReserve;

TEST(CheckTurn, ChoosesByRecordAndKeepsTheReserveForALoneNewcomer) {
    const WaitingTry guesser{5, 0, -1};    // its address tried five times lately
    const WaitingTry worse{9, 0, -1};      //
    const WaitingTry lone{0, 0, 0};        // a clean address, nobody else new lately
    const WaitingTry inCrowd{0, 0, 3};     // a clean address among three other fresh ones
    const WaitingTry staleClean{0, 0, -1}; // a clean address whose try came before the crowd window
    const WaitingTry held{0, 5000, 0};     // a newcomer its address's backoff still holds back
    const WaitingTry heldGuesser{1, 5000, -1};
    const WaitingTry returning{1, 0, -1, true}; // its address proved right lately
    struct Case {
        const char* what;
        std::vector<WaitingTry> tries; // oldest first
        int tokens;
        int chosen;
    };
    const Case cases[] = {
        {"nothing waits", {}, kAll, -1},
        {"no token: nothing runs, not even a newcomer", {lone, guesser}, 0, -1},
        {"tokens above the reserve: the oldest among equals", {guesser, guesser}, kAll, 0},
        {"tokens above the reserve: fewer unproven tries first", {worse, guesser, lone}, kAll, 2},
        {"tokens above the reserve: a crowd's clean try goes before guessers", {guesser, inCrowd}, kOnlyReserve + 1, 1},
        {"reserve only: guessers wait", {guesser, worse}, kOnlyReserve, -1},
        {"reserve only: a lone newcomer behind guessers runs", {guesser, worse, lone}, kOnlyReserve, 2},
        {"reserve only: the last token too", {guesser, lone}, 1, 1},
        {"reserve only: a newcomer in a crowd waits", {inCrowd, inCrowd}, kOnlyReserve, -1},
        {"reserve only: a clean try older than the crowd window waits", {staleClean}, kOnlyReserve, -1},
        {"a try held back by its backoff is not ready", {held, guesser}, kOnlyReserve, -1},
        {"a held-back guesser leaves the token to the next", {heldGuesser, worse}, kAll, 1},
        {"a returning presenter goes first", {lone, guesser, returning}, kAll, 2},
        {"reserve only: a returning presenter runs even in a crowd", {inCrowd, inCrowd, returning}, kOnlyReserve, 2},
        {"reserve only: a returning presenter before a lone newcomer", {lone, returning}, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseTurn(c.tries, c.tokens, 1000), c.chosen) << c.what;
}

TEST(GuessRecord, CountsEveryTryUntilOneProvesRightOrAnHourPasses) {
    GuessRecord record;
    const PeerIdentity a{0x0200007f}, b{0x0300007f}, c{0x0400007f};
    constexpr int64_t kPast = GuessRecord::kCrowdMs;
    record.Submitted(a, 0);
    record.Submitted(a, 100);
    EXPECT_EQ(record.Standing(a, 200), 0) << "a newcomer in its first seconds, while nothing was found wrong";
    record.Submitted(PeerIdentity{0x0200007f, 4000}, 150);
    EXPECT_EQ(record.Standing(a, kPast), 3) << "then every try counts, waiting or given up, from any port";
    record.Submitted(b, 0);
    record.Wrong(b);
    EXPECT_EQ(record.Standing(b, 1), 1) << "a try found wrong ends the newcomer's grace at once";
    record.ProvedRight(a, 200);
    EXPECT_EQ(record.Standing(a, kPast), 0) << "a right try clears its address";
    EXPECT_TRUE(record.Trusted(a, 200 + GuessRecord::kTrustedMs - 1)) << "and makes it trusted for a working day";
    EXPECT_FALSE(record.Trusted(a, 200 + GuessRecord::kTrustedMs));
    EXPECT_FALSE(record.Trusted(b, 200));
    record.Submitted(a, 2 * kPast);
    EXPECT_EQ(record.Standing(a, 2 * kPast), 0) << "and it is a newcomer again";
    record.Wrong(a);
    EXPECT_FALSE(record.Trusted(a, 2 * kPast)) << "a wrong try ends the trust";
    record.Submitted(c, 0);
    EXPECT_EQ(record.Standing(c, GuessRecord::kRecordMs - 1), 1);
    EXPECT_EQ(record.Standing(c, GuessRecord::kRecordMs), 0) << "an hour without a try clears it too";
    record.Submitted(c, GuessRecord::kRecordMs);
    EXPECT_EQ(record.Standing(c, GuessRecord::kRecordMs + kPast), 1) << "and the old tries are gone";
    // The table is bounded: past kTableSize addresses the one tried longest ago is forgotten.
    for (uint32_t i = 0; i < GuessRecord::kTableSize + 10; ++i)
        record.Submitted(PeerIdentity{0x0a000000u + i}, 1000 + int64_t(i));
    EXPECT_EQ(record.TrackedAddresses(), GuessRecord::kTableSize);
    EXPECT_EQ(record.Standing(PeerIdentity{0x0a000000u}, 5 * kPast), 0);
    EXPECT_EQ(record.Standing(PeerIdentity{0x0a000000u + GuessRecord::kTableSize + 9}, 5 * kPast), 1);
}

// The worker on a clock of the test's own: guessers from many addresses have each tried before and spend the
// budget down to its reserve; the tries they keep sending wait, and a newcomer is checked at once.
class CheckWorkerUnderGuessing : public ::testing::Test {
protected:
    bool Right(const uint8_t* field, size_t length) {
        ++checked;
        return std::string(reinterpret_cast<const char*>(field),
                           strnlen(reinterpret_cast<const char*>(field), length)) == "right";
    }
    std::shared_ptr<PasswordCheckTicket> Try(PeerIdentity peer, const char* secret) {
        return worker.Submit(peer, reinterpret_cast<const uint8_t*>(secret), std::strlen(secret));
    }
    static bool Answered(const std::shared_ptr<PasswordCheckTicket>& t, int ms = 2000) {
        return testsupport::PollFor([&] { return t->State() != PasswordCheckTicket::kPending; }, ms);
    }
    static PeerIdentity Address(uint32_t host) { return PeerIdentity{0x0000007fu | (host << 24)}; }
    // Each of `addresses` guessers sends one try, a second apart on the clock; the ones answered are waited for.
    std::vector<std::shared_ptr<PasswordCheckTicket>> Guess(uint32_t first, int addresses) {
        std::vector<std::shared_ptr<PasswordCheckTicket>> tickets;
        for (int i = 0; i < addresses; ++i) {
            tickets.push_back(Try(Address(first + uint32_t(i)), "wrong"));
            clockMs += 1000;
        }
        return tickets;
    }
    void SettleFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::atomic<int64_t> clockMs{1000000};
    std::atomic<int> checked{0};
    PasswordCheckWorker worker{[this](const uint8_t* field, size_t length) { return Right(field, length); },
                               [this] { return clockMs.load(); }};
};

TEST_F(CheckWorkerUnderGuessing, ALoneNewcomerIsCheckedAtOnceWhileGuessersWait) {
    // Four guessing addresses: their first tries (a crowd) and their second ones spend the budget to the reserve.
    auto first = Guess(2, 4);
    auto second = Guess(2, 4);
    SettleFor(200);
    EXPECT_EQ(worker.BudgetAvailable(), kOnlyReserve);
    clockMs += GuessRecord::kCrowdMs; // the crowd of their first tries is over
    auto third = Guess(2, 4);
    SettleFor(200);
    for (const auto& t : third)
        EXPECT_EQ(t->State(), PasswordCheckTicket::kPending) << "a guesser that tried before waits";

    auto honest = Try(Address(100), "right");
    ASSERT_TRUE(Answered(honest));
    EXPECT_EQ(honest->State(), PasswordCheckTicket::kAccepted);
    EXPECT_EQ(worker.BudgetAvailable(), kOnlyReserve) << "the right try gave its token back";

    // A fresh address with a wrong secret costs a reserve token, once: its address is no newcomer's afterwards.
    auto fresh = Try(Address(101), "wrong");
    ASSERT_TRUE(Answered(fresh));
    EXPECT_EQ(fresh->State(), PasswordCheckTicket::kRejected);
    EXPECT_EQ(worker.BudgetAvailable(), kOnlyReserve - 1);
    clockMs += GuessRecord::kCrowdMs;
    auto again = Try(Address(101), "wrong");
    SettleFor(200);
    EXPECT_EQ(again->State(), PasswordCheckTicket::kPending);

    // The next token of the budget goes to the waiting try whose address has the best record, the oldest first.
    for (const auto& list : {second, third})
        for (const auto& t : list)
            t->Abandon();
    again->Abandon();
    auto worst = Try(Address(2), "wrong");    // its fourth try
    auto better = Try(Address(101), "wrong"); // its third
    clockMs += 2 * GuessBudget::kRefillMs;    // one token above the reserve
    auto wake = Try(Address(3), "wrong");     // its fourth, after `better`
    ASSERT_TRUE(Answered(better));
    SettleFor(200);
    EXPECT_EQ(worst->State(), PasswordCheckTicket::kPending);
    EXPECT_EQ(wake->State(), PasswordCheckTicket::kPending);
    EXPECT_EQ(worker.BudgetAvailable(), kOnlyReserve);
}

TEST_F(CheckWorkerUnderGuessing, ACrowdOfFreshAddressesGetsOnlyTheTokensAboveTheReserve) {
    auto crowd = Guess(2, 50);
    SettleFor(300);
    int answered = 0;
    for (const auto& t : crowd)
        answered += t->State() != PasswordCheckTicket::kPending ? 1 : 0;
    EXPECT_EQ(answered, kAll - kOnlyReserve);
    EXPECT_EQ(worker.BudgetAvailable(), kOnlyReserve);
    // The crowd's tries still wait; once its window is over, a newcomer gets the reserve past them.
    clockMs += GuessRecord::kCrowdMs;
    auto honest = Try(Address(200), "right");
    ASSERT_TRUE(Answered(honest));
    EXPECT_EQ(honest->State(), PasswordCheckTicket::kAccepted);
    answered = 0;
    for (const auto& t : crowd)
        answered += t->State() != PasswordCheckTicket::kPending ? 1 : 0;
    EXPECT_EQ(answered, kAll - kOnlyReserve);
}

// The screen code's proofs (the access exchange over TLS) take the same turns as passwords.
TEST_F(CheckWorkerUnderGuessing, ProofsOfTheScreenCodeTakeTheSameTurns) {
    std::vector<std::shared_ptr<PasswordCheckTicket>> guesses;
    for (int round = 0; round < 3; ++round)
        for (uint32_t host = 2; host < 6; ++host) {
            guesses.push_back(worker.SubmitProof(Address(host), [] { return false; }));
            clockMs += 1000;
        }
    clockMs += GuessRecord::kCrowdMs;
    ASSERT_TRUE(testsupport::PollFor([&] { return worker.BudgetAvailable() == kOnlyReserve; }, 2000));
    auto honest = worker.SubmitProof(Address(100), [] { return true; });
    ASSERT_TRUE(Answered(honest));
    EXPECT_EQ(honest->State(), PasswordCheckTicket::kAccepted);
    EXPECT_EQ(worker.BudgetAvailable(), kOnlyReserve);
    int waiting = 0;
    for (const auto& t : guesses)
        waiting += t->State() == PasswordCheckTicket::kPending ? 1 : 0;
    EXPECT_EQ(waiting, 12 - (kAll - kOnlyReserve));
}

// However the tries are spread over addresses, fresh or not, the wrong tries answered over a working day stay
// within the budget's burst and refill: the figure behind the 4-digit screen code's odds.
TEST_F(CheckWorkerUnderGuessing, FreshAddressesEveryCrowdWindowGainNothingOverADay) {
    std::vector<std::shared_ptr<PasswordCheckTicket>> all;
    uint32_t nextFresh = 1000;
    const int64_t start = clockMs.load();
    while (clockMs.load() - start < 8 * 60 * 60 * 1000) {
        // One fresh address alone (a newcomer to the rule) and one that keeps guessing, every crowd window.
        all.push_back(Try(PeerIdentity{0x0a000000u + nextFresh++}, "wrong"));
        all.push_back(Try(Address(2), "wrong"));
        clockMs += GuessRecord::kCrowdMs;
        if (all.size() % 64 == 0) {
            SettleFor(5);
            for (auto& t : all)
                if (t->State() == PasswordCheckTicket::kPending)
                    t->Abandon(); // the connection's deadline
        }
    }
    SettleFor(200);
    EXPECT_GT(checked.load(), GuessBudget::kBurst) << "the budget's refill is used";
    EXPECT_LE(checked.load(), GuessBudget::kBurst + 80);
    EXPECT_LT(double(checked.load()) / 10000.0, 0.01);
}

} // namespace
