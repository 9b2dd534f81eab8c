// The station's rules against hostile peers, on their own clocks: discovery replies per address and overall,
// the wait before further password checks from a guessing address, the order in which turned-away addresses get
// a free place, and the password check worker that applies the backoff off the main thread.

#include "common/net/PeerIdentity.h"
#include "station/DiscoveryRateLimit.h"
#include "station/GuessBackoff.h"
#include "station/PasswordCheckWorker.h"
#include "station/PlaceWaitList.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

PeerIdentity Host(uint32_t address) {
    return PeerIdentity(address);
}

// Answers of one address asking at a steady rate, over a span of time.
int Answered(DiscoveryRateLimit& limit, PeerIdentity address, int perSecond, int64_t fromMs, int64_t spanMs) {
    int answered = 0;
    for (int64_t t = fromMs; t < fromMs + spanMs; t += 1000 / perSecond)
        answered += limit.Allow(address, t);
    return answered;
}

TEST(DiscoveryRateLimit, RepliesPerAddressAndOverall) {
    struct Case {
        const char* name;
        int perSecond;
        int minAnswered, maxAnswered; // over 10 s
    } cases[] = {
        {"a presenter's sheet, twice a second", 2, 20, 20},
        {"ten a second, all answered", 10, 100, 100},
        {"a flood from one address", 1000, 100, 110}, // burst of 10, then 10 a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryRateLimit limit;
        const int n = Answered(limit, Host(0x0100007f), c.perSecond, 5000, 10000);
        EXPECT_GE(n, c.minAnswered);
        EXPECT_LE(n, c.maxAnswered);
    }
}

TEST(DiscoveryRateLimit, ForgedAddressesShareTheOverallRateAndLeaveTheReserve) {
    DiscoveryRateLimit limit;
    const PeerIdentity presenter{0x0100007f};
    int presenterAnswered = 0, presenterAsked = 0;
    int floodAnswered = 0;
    uint32_t forged = 0x0a000000;
    // 20 s: the presenter's sheet asks twice a second; forged queries from ever new addresses come 20 a ms.
    for (int64_t t = 0; t < 20000; ++t) {
        for (int k = 0; k < 20; ++k)
            floodAnswered += limit.Allow(Host(forged++), t);
        if (t % 500 == 0) {
            ++presenterAsked;
            presenterAnswered += limit.Allow(presenter, t);
        }
        EXPECT_LE(limit.TrackedAddresses(), DiscoveryRateLimit::kTableSize);
    }
    std::printf("forged flood of 20000 a second: %.1f replies a second; presenter answered %d of %d\n",
                floodAnswered / 20.0, presenterAnswered, presenterAsked);
    EXPECT_LE(floodAnswered, DiscoveryRateLimit::kOverallPerSecond * 20 + DiscoveryRateLimit::kOverallBurst);
    // Its first queries compete with the flood; once it has asked for a second it is answered every time.
    EXPECT_GE(presenterAnswered, presenterAsked - 3);
}

// The extended query's budget, keyed by address and port: a Find (one query from a fresh port) is answered while
// forged extended queries from ever new sources, and a forger naming the presenter's own address on other ports,
// come at 4,000 a second; the forger's own sources are held to their per-source rate.
TEST(DiscoveryRateLimit, AFindIsAnsweredWhileForgedExtendedQueriesFlood) {
    DiscoveryRateLimit limit(DiscoveryRateLimit::Unamplified());
    const uint32_t presenterAddress = 0x0400d50a;
    int findsAnswered = 0, finds = 0;
    int64_t floodAnswered = 0;
    uint32_t forged = 0x0a000000;
    uint16_t port = 1024;
    for (int64_t t = 0; t < 20000; ++t) {
        for (int k = 0; k < 3; ++k)
            floodAnswered += limit.Allow(PeerIdentity(forged++, port++), t);
        floodAnswered += limit.Allow(PeerIdentity(presenterAddress, uint16_t(40000 + t % 7)), t); // its address
        if (t % 1000 == 500) {
            ++finds;
            findsAnswered += limit.Allow(PeerIdentity(presenterAddress, uint16_t(50000 + finds)), t);
        }
        EXPECT_LE(limit.TrackedAddresses(), DiscoveryRateLimit::kTableSize);
    }
    EXPECT_EQ(finds, findsAnswered);
    const DiscoveryRateLimit::Limits limits = DiscoveryRateLimit::Unamplified();
    EXPECT_LE(floodAnswered, limits.overallPerSecond * 20 + limits.overallBurst) << "the overall bound holds";
    // One source keyed by address and port asking 1,000 times a second gets its 10 a second and the burst.
    DiscoveryRateLimit one(DiscoveryRateLimit::Unamplified());
    EXPECT_LE(Answered(one, PeerIdentity(presenterAddress, 7), 1000, 0, 5000), 10 * 5 + 10 + 1);
    // The one-byte query's budget is keyed by address alone, as before.
    DiscoveryRateLimit older;
    EXPECT_EQ(10, Answered(older, PeerIdentity(presenterAddress, 7), 1000, 0, 10) +
                      Answered(older, PeerIdentity(presenterAddress, 8), 1000, 10, 5));
}

TEST(DiscoveryRateLimit, BusyAddressesDoNotCrowdOutALightOne) {
    DiscoveryRateLimit limit;
    const PeerIdentity presenter{0x0100007f};
    int presenterAnswered = 0, presenterAsked = 0, floodAnswered = 0;
    // 64 addresses asking a hundred times a second each, for 20 s.
    for (int64_t t = 0; t < 20000; ++t) {
        if (t % 10 == 0)
            for (uint32_t a = 0; a < 64; ++a)
                floodAnswered += limit.Allow(Host(0x0a000000 + a), t);
        if (t % 500 == 0) {
            ++presenterAsked;
            presenterAnswered += limit.Allow(presenter, t);
        }
    }
    EXPECT_LE(floodAnswered, DiscoveryRateLimit::kOverallPerSecond * 20 + DiscoveryRateLimit::kOverallBurst);
    EXPECT_GE(presenterAnswered, presenterAsked - 3);
}

TEST(GuessBackoff, WaitsDoubleAfterFiveFailuresAndReset) {
    struct Case {
        int failures;
        int64_t delayMs;
    } delays[] = {{0, 0}, {4, 0}, {5, 1000}, {6, 2000}, {7, 4000}, {10, 32000}, {11, 60000}, {40, 60000}};
    for (const Case& c : delays)
        EXPECT_EQ(GuessBackoff::DelayAfter(c.failures), c.delayMs) << c.failures;

    GuessBackoff b;
    const PeerIdentity guesser{7}, other{8};
    int64_t t = 1000;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(b.ReadyAtMs(guesser, t), t) << "the first five checks run at once";
        b.RecordFailure(guesser, t);
    }
    EXPECT_EQ(b.ReadyAtMs(guesser, t), t + 1000);
    EXPECT_EQ(b.ReadyAtMs(other, t), t) << "another address is not held back";
    b.RecordFailure(guesser, t + 1000);
    EXPECT_EQ(b.ReadyAtMs(guesser, t + 1000), t + 3000);
    // Ten quiet minutes forget the failures; so does a success.
    EXPECT_EQ(b.ReadyAtMs(guesser, t + 1000 + GuessBackoff::kQuietResetMs), t + 1000 + GuessBackoff::kQuietResetMs);
    b.RecordSuccess(guesser);
    EXPECT_EQ(b.Failures(guesser, t + 2000), 0);
    // The table stays bounded, whatever the number of addresses.
    for (uint32_t a = 0; a < 3 * GuessBackoff::kTableSize; ++a)
        b.RecordFailure(Host(1000 + a), t + a);
    EXPECT_LE(b.TrackedAddresses(), GuessBackoff::kTableSize);
}

TEST(PlaceWaitList, FreePlacesGoToTheAddressThatWaitedLongest) {
    PlaceWaitList w;
    const PeerIdentity honest{1}, squatter{2}, other{3};
    EXPECT_TRUE(w.MayTake(squatter, 1, 0)) << "nobody waits: first come, first served";
    EXPECT_FALSE(w.MayTake(honest, 0, 0)) << "no room, no place";
    w.Refused(honest, 0);
    w.Refused(squatter, 100);
    EXPECT_FALSE(w.MayTake(squatter, 1, 200)) << "the place goes to the address turned away first";
    EXPECT_TRUE(w.MayTake(squatter, 2, 200)) << "two places: both waiting addresses may take one";
    EXPECT_FALSE(w.MayTake(other, 2, 200));
    EXPECT_TRUE(w.MayTake(honest, 1, 200));
    w.Admitted(honest);
    EXPECT_TRUE(w.MayTake(squatter, 1, 300)) << "next in line";
    // An address that stops asking loses its turn.
    EXPECT_TRUE(w.MayTake(other, 1, 100 + PlaceWaitList::kForgetMs));
    for (uint32_t a = 0; a < 100; ++a)
        w.Refused(Host(100 + a), 400);
    EXPECT_LE(w.Waiting(400), PlaceWaitList::kMaxWaiting);
}

TEST(PlaceWaitList, AddressesTheStationHadToCloseGoLast) {
    PlaceWaitList w;
    const PeerIdentity squatter{2}, honest{1};
    w.Refused(squatter, 0);
    w.Refused(honest, 100);
    w.Misbehaved(squatter, 200);
    EXPECT_TRUE(w.MayTake(honest, 1, 300)) << "the unmarked address goes first although it came later";
    EXPECT_FALSE(w.MayTake(squatter, 1, 300));
    w.Admitted(honest);
    EXPECT_TRUE(w.MayTake(squatter, 1, 400)) << "marked addresses still get their turn when no one else waits";
    // The mark wears off.
    w.Refused(squatter, 400);
    w.Refused(honest, 500);
    w.Refused(squatter, 200 + PlaceWaitList::kMarkedMs - 1000);
    w.Refused(honest, 200 + PlaceWaitList::kMarkedMs - 1000);
    EXPECT_TRUE(w.MayTake(squatter, 1, 200 + PlaceWaitList::kMarkedMs));
}

TEST(PlaceWaitList, APresenterThatLeftGetsItsPlaceBackAtOnce) {
    PlaceWaitList w;
    const PeerIdentity presenter{1}, waiting{2}, squatter{3};
    w.Refused(waiting, 0);
    w.Left(presenter, 1000);
    EXPECT_TRUE(w.MayTake(presenter, 1, 1100)) << "coming back within the grace, it goes before the waiting one";
    EXPECT_FALSE(w.MayTake(waiting, 1, 1100));
    EXPECT_TRUE(w.MayTake(waiting, 1, 1000 + PlaceWaitList::kReturnMs)) << "the grace is over";
    // A connection the station closed for misbehaving gets no grace.
    w.Misbehaved(squatter, 2000);
    w.Left(squatter, 2000);
    w.Refused(waiting, 2000);
    EXPECT_FALSE(w.MayTake(squatter, 1, 2100));
}

TEST(PlaceWaitList, ALeaversPlaceIsHeldForFiveSeconds) {
    // Times in plain milliseconds: a presenter whose link dropped reconnects within a few seconds, and its place
    // must still be there; a newcomer must not wait much longer than that for a place someone left.
    struct Case {
        const char* name;
        int64_t askAfterMs; // after the presenter left
        bool presenterFirst;
    } cases[] = {
        {"at once", 1, true},
        {"half the hold", 2500, true},
        {"the last millisecond of the hold", 4999, true},
        {"the hold is over", 5000, false},
        {"long after", 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceWaitList w;
        const PeerIdentity presenter{1}, newcomer{2};
        const int64_t leftAt = 10000;
        const int64_t now = leftAt + c.askAfterMs;
        w.Left(presenter, leftAt);
        w.Refused(newcomer, now - 1); // still asking
        EXPECT_EQ(w.MayTake(presenter, 1, now), c.presenterFirst) << "the presenter coming back";
        EXPECT_EQ(w.MayTake(newcomer, 1, now), !c.presenterFirst) << "the newcomer waiting for the free place";
    }
}

TEST(PlaceWaitList, AFullListMakesRoomForEveryNewcomer) {
    // Every newcomer is noted: the address that has gone longest without asking again makes room for it, so a
    // crowd of addresses cannot keep an honest one out of the turn order.
    PlaceWaitList waiting;
    for (uint32_t a = 0; a < PlaceWaitList::kMaxWaiting; ++a)
        waiting.Refused(Host(100 + a), int64_t(a % 100));
    waiting.Refused(Host(100), 200); // the first one asks again
    const PeerIdentity newcomer = Host(100 + uint32_t(PlaceWaitList::kMaxWaiting));
    waiting.Refused(newcomer, 300);
    EXPECT_EQ(waiting.Waiting(300), PlaceWaitList::kMaxWaiting);
    EXPECT_TRUE(waiting.MayTake(Host(100), 1, 300)) << "the first one turned away, still asking, is still first";
    EXPECT_TRUE(waiting.MayTake(newcomer, int(PlaceWaitList::kMaxWaiting), 300)) << "the newcomer was noted";
    EXPECT_FALSE(waiting.MayTake(Host(200), int(PlaceWaitList::kMaxWaiting), 300))
        << "the next stalest one made room (asked at 0, like 100 and 300, which went earlier in the list)";

    // A full list of marks gives up its oldest mark for the newest.
    PlaceWaitList marks;
    const PeerIdentity oldest{1}, newest{1000}, honest{2000};
    marks.Misbehaved(oldest, 0);
    for (uint32_t a = 0; a < PlaceWaitList::kMaxMarked; ++a)
        marks.Misbehaved(Host(newest.Address() - 1 - a), 0);
    marks.Misbehaved(newest, 0);
    marks.Refused(oldest, 10);
    marks.Refused(newest, 20);
    marks.Refused(honest, 30);
    EXPECT_TRUE(marks.MayTake(oldest, 1, 40)) << "its mark was pushed out: it goes first again";
    EXPECT_FALSE(marks.MayTake(newest, 2, 40)) << "the newest mark holds: the unmarked address goes before it";
}

TEST(PlaceWaitList, AnAddressTheOperatorDisconnectedIsRefusedThenGoesLast) {
    struct Case {
        const char* name;
        int64_t askAfterMs; // after the operator disconnected it
        bool barred;
        bool before; // it takes the free place before an address that waits
    } cases[] = {
        {"at once", 10, true, false},
        {"a minute later", 60000, true, false},
        {"the last millisecond of the bar", PlaceWaitList::kOperatorBarMs - 1, true, false},
        {"the bar is over: no kept place, it waits behind the others", PlaceWaitList::kOperatorBarMs, false, false},
        {"long after: marks worn off, the one turned away first goes first",
         PlaceWaitList::kOperatorBarMs + PlaceWaitList::kMarkedMs, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceWaitList w;
        const PeerIdentity disconnected{1}, other{2};
        const int64_t at = 10000, now = at + c.askAfterMs;
        w.Refused(disconnected, at - 100); // it waited before it had its place
        w.DisconnectedByOperator(disconnected, at);
        w.Left(disconnected, at); // the purge after the close: no place is kept for it
        EXPECT_EQ(w.Barred(disconnected, now), c.barred);
        EXPECT_FALSE(w.Barred(other, now));
        w.Refused(disconnected, now - 1);
        w.Refused(other, now - 1 + (c.before ? 1 : 0));
        EXPECT_EQ(w.MayTake(disconnected, 1, now), c.before);
        EXPECT_EQ(w.MayTake(other, 1, now), !c.before);
    }
}

// N addresses with access squat on the places: four hold them without sending frames and are displaced after
// kSquatMs, the others reconnect every second; an honest presenter comes once they are all there and tries every
// second. It must have a place within (ceil((N - 4) / 4) + 1) squat periods, the bound PlaceWaitList.h states.
TEST(PlaceWaitList, WorstCaseWaitAgainstSquattingAddresses) {
    constexpr int kPlaces = 4;
    constexpr int64_t kSquatMs = 10000, kTickMs = 1000;
    for (int n : {4, 50, 250}) {
        SCOPED_TRACE(n);
        PlaceWaitList w;
        struct Place {
            PeerIdentity peer;
            int64_t since;
        };
        std::vector<Place> places;
        std::vector<bool> placed(size_t(n) + 1, false);
        const PeerIdentity honest = Host(1);
        auto peerOf = [&](int i) { return i == n ? honest : Host(0x0a000000u + uint32_t(i)); };
        // One connection from address i passes its check at nowMs: true when it gets a place.
        auto attempt = [&](int i, int64_t nowMs) {
            const PeerIdentity peer = peerOf(i);
            const int free = kPlaces - int(places.size());
            int squatter = -1;
            for (size_t k = 0; k < places.size() && free <= 0; ++k)
                if (nowMs - places[k].since >= kSquatMs &&
                    (squatter < 0 || places[k].since < places[size_t(squatter)].since))
                    squatter = int(k);
            const int room = free > 0 ? free : squatter >= 0 ? 1 : 0;
            if (!w.MayTake(peer, room, nowMs)) {
                w.Refused(peer, nowMs);
                return false;
            }
            w.Admitted(peer);
            if (free <= 0) {
                const PeerIdentity gone = places[size_t(squatter)].peer;
                w.Misbehaved(gone, nowMs);
                w.Left(gone, nowMs);
                places.erase(places.begin() + squatter);
                for (int k = 0; k <= n; ++k)
                    if (peerOf(k) == gone)
                        placed[size_t(k)] = false;
            }
            places.push_back(Place{peer, nowMs});
            return true;
        };
        const int64_t honestFrom = 2 * kTickMs;
        int64_t admittedAt = -1;
        for (int64_t t = 0; admittedAt < 0 && t < 200 * kSquatMs; t += kTickMs) {
            for (int i = 0; i < n; ++i)
                if (!placed[size_t(i)])
                    placed[size_t(i)] = attempt(i, t);
            if (t >= honestFrom && attempt(n, t))
                admittedAt = t;
        }
        const int64_t bound = ((n - kPlaces + kPlaces - 1) / kPlaces + 1) * kSquatMs;
        std::printf("%d squatting addresses: the honest presenter had a place after %.0f s (bound %.0f s)\n", n,
                    double(admittedAt - honestFrom) / 1000, double(bound) / 1000);
        ASSERT_GE(admittedAt, 0) << "never admitted";
        EXPECT_LE(admittedAt - honestFrom, bound);
    }
}

// A presenter reconnects from a new port each time: every table must meet it as the same peer, or a guesser would
// reset its backoff, and a reconnecting presenter lose its turn, just by connecting again.
TEST(PeerIdentity, APeerIsItsHostWhateverPortItComesFrom) {
    const PeerIdentity first(0x0200000a, 50412), again(0x0200000a, 50413), otherHost(0x0300000a, 50412);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, otherHost);
    EXPECT_EQ(std::hash<PeerIdentity>{}(first), std::hash<PeerIdentity>{}(again));
    EXPECT_EQ(first.Name(), "10.0.0.2:50412");
    EXPECT_EQ(PeerIdentity(0x0200000a).Name(), "10.0.0.2");
    EXPECT_EQ(first.DottedAddress(), "10.0.0.2");
    EXPECT_FALSE(PeerIdentity().Known());
    EXPECT_EQ(PeerIdentity().Name(), "");

    GuessBackoff backoff;
    for (int i = 0; i < GuessBackoff::kFreeFailures; ++i)
        backoff.RecordFailure(PeerIdentity(0x0200000a, uint16_t(40000 + i)), 0);
    EXPECT_EQ(backoff.ReadyAtMs(again, 0), GuessBackoff::kFirstDelayMs) << "the failures of every port count";
    EXPECT_EQ(backoff.ReadyAtMs(otherHost, 0), 0);
    EXPECT_EQ(backoff.TrackedAddresses(), 1u);

    PlaceWaitList waiting;
    waiting.Refused(first, 0);
    waiting.Refused(otherHost, 10);
    EXPECT_TRUE(waiting.MayTake(again, 1, 20)) << "its turn holds on the new port";
    EXPECT_FALSE(waiting.MayTake(otherHost, 1, 20));

    DiscoveryRateLimit limit;
    for (int i = 0; i < DiscoveryRateLimit::kPerAddressBurst; ++i)
        EXPECT_TRUE(limit.Allow(PeerIdentity(0x0200000a, uint16_t(7000 + i)), 0));
    EXPECT_FALSE(limit.Allow(again, 0)) << "a new source port does not buy a new bucket";
    EXPECT_EQ(limit.TrackedAddresses(), 1u);
}

TEST(PasswordCheckWorker, AGuessingAddressWaitsWhileOthersAreCheckedAtOnce) {
    std::atomic<int> checks{0};
    PasswordCheckWorker worker([&](const uint8_t* field, size_t length) {
        ++checks;
        return std::string(reinterpret_cast<const char*>(field),
                           strnlen(reinterpret_cast<const char*>(field), length)) == "right";
    });
    auto wait = [](const std::shared_ptr<PasswordCheckTicket>& t, int ms) {
        return testsupport::PollFor([&] { return t->State() != PasswordCheckTicket::kPending; }, ms);
    };
    const PeerIdentity guesser{0x0500007f}, honest{0x0100007f};
    const uint8_t wrong[] = "wrong", right[] = "right";
    for (int i = 0; i < GuessBackoff::kFreeFailures; ++i) {
        auto t = worker.Submit(guesser, wrong, sizeof wrong);
        ASSERT_TRUE(wait(t, 2000));
        EXPECT_EQ(t->State(), PasswordCheckTicket::kRejected);
    }
    EXPECT_EQ(worker.Failures(guesser), GuessBackoff::kFreeFailures);
    const auto started = std::chrono::steady_clock::now();
    auto held = worker.Submit(guesser, right, sizeof right);
    auto other = worker.Submit(honest, right, sizeof right);
    ASSERT_TRUE(wait(other, 500)) << "another address is checked while the guesser waits";
    EXPECT_EQ(other->State(), PasswordCheckTicket::kAccepted);
    EXPECT_EQ(held->State(), PasswordCheckTicket::kPending);
    ASSERT_TRUE(wait(held, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(held->State(), PasswordCheckTicket::kAccepted);
    EXPECT_EQ(worker.Failures(guesser), 0) << "a success resets the address";

    // An abandoned check is dropped unrun (on a worker of its own, whose budget is not spent yet).
    std::atomic<int> freshChecks{0};
    PasswordCheckWorker fresh([&](const uint8_t*, size_t) { return ++freshChecks, false; });
    for (int i = 0; i < GuessBackoff::kFreeFailures; ++i)
        ASSERT_TRUE(wait(fresh.Submit(guesser, wrong, sizeof wrong), 2000));
    const int before = freshChecks.load();
    fresh.Submit(guesser, wrong, sizeof wrong)->Abandon();
    // It leaves the queue once the address's wait is over (about a second; longer on a loaded machine).
    EXPECT_TRUE(testsupport::PollFor([&] { return fresh.Queued() == 0u; }, 5000));
    EXPECT_EQ(freshChecks.load(), before);
}

} // namespace
