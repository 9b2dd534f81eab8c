#pragma once
// PlaceWaitList: the source addresses turned away because every place was taken when they passed their access
// check, in the order they were first turned away. When a place comes free, it goes to the address that has
// waited longest, not to whichever connection happens to arrive first: a crowd of connections that reconnect the
// moment they are dropped would otherwise win every free place from a presenter that tries again now and then.
//
// An address waits as long as it keeps asking; one that has not asked for kForgetMs no longer waits. Every
// newcomer is noted: when kMaxWaiting addresses wait already, the one that has gone longest without asking again
// makes room. Several connections from one address share its turn. An address whose connection the station had to
// close (it held a place without sending frames, went over its memory budget, or missed its access deadline) is
// marked for kMarkedMs, and one the operator disconnected for kOperatorBarMs + kMarkedMs: while it is marked, every
// unmarked waiting address goes before it. An address the operator disconnected is refused outright for kOperatorBarMs.
// An address whose connection left its place without being closed for misbehaving or by the operator has that place
// kept for it for kReturnMs, so a presenter that reconnects at once gets its place back (a newcomer may wait up to
// that long for a place someone just left). Plain logic; the caller passes milliseconds on a clock that never
// goes back. An address is a PeerIdentity: the host, whatever port a connection came from.
//
// The worst-case wait of an honest newcomer against N hostile addresses. Addresses without access never come
// here (they wait in the admission pool, ChannelList, and never hold a place), so against them, whatever N, the
// newcomer waits for its own handshake only: on a station without a password its first key frame's trial too
// (FirstFrameTrial, smallest picture first), and a full pool makes room with the connections of addresses closed
// for misbehaving first, so addresses that send garbage and reconnect at once cannot push the newcomer out. Against N
// addresses that do have access and squat on the places (kPlaces of them hold one each, frameless; the others reconnect
// at once), the newcomer is noted at its first refusal and goes behind at most the N - kPlaces addresses refused before
// it; every squatter displaced after its kSquatMs is marked and joins the back, so each squat period passes the turn to
// kPlaces more waiting addresses: the newcomer has a place within (ceil((N - kPlaces) / kPlaces) + 1) squat periods,
// for N up to kMaxWaiting (4 addresses: one period, 50: 13, 250: 63; tests/unit/station_limits_test.cpp checks these).
// Addresses that stream pictures hold their places for as long as they stream; only the operator ends that. One
// that streams frames that never decode is closed after StationChannel::kMaxFailedFramesInRow of them and marked.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class PlaceWaitList {
public:
    static constexpr int64_t kForgetMs = 5000;
    static constexpr size_t kMaxWaiting = 1024;
    static constexpr int64_t kMarkedMs = 30000;
    static constexpr size_t kMaxMarked = 1024;
    static constexpr int64_t kReturnMs = 5000;
    static constexpr int64_t kOperatorBarMs = 2 * 60 * 1000;

    // A newcomer from peer was turned away: it joins the back of the list, or refreshes its place in it.
    void Refused(PeerIdentity peer, int64_t nowMs);
    // Whether a newcomer from peer may take one of `room` places now: when it is among the first `room`
    // waiting addresses, or when fewer than `room` addresses wait at all.
    bool MayTake(PeerIdentity peer, int room, int64_t nowMs);
    // A newcomer from peer was given a place: the address waits no more.
    void Admitted(PeerIdentity peer);
    // The station closed a connection from peer for holding a place it did not use, or for its memory.
    void Misbehaved(PeerIdentity peer, int64_t nowMs);
    // The operator disconnected a connection from peer: it gets no kept place, and is refused for kOperatorBarMs.
    void DisconnectedByOperator(PeerIdentity peer, int64_t nowMs);
    // Whether a connection from peer must be refused at once (the operator disconnected it lately).
    bool Barred(PeerIdentity peer, int64_t nowMs);
    // Whether peer is marked now: the station closed one of its connections for misbehaving lately, or the
    // operator disconnected it. The admission pool makes room with such addresses' connections first.
    bool Misbehaving(PeerIdentity peer, int64_t nowMs) { return Forget(nowMs), Marked(peer, nowMs); }
    // A connection from peer gave up its place (it closed, or the station closed it). Its place is kept for it
    // unless it was closed for misbehaving or by the operator.
    void Left(PeerIdentity peer, int64_t nowMs);
    size_t Waiting(int64_t nowMs);

private:
    struct Entry {
        PeerIdentity peer;
        int64_t lastAskedMs;
    };
    // The three lists alike: oldest first, each address once, each entry dropped once it is keepMs old.
    using Entries = std::deque<Entry>;
    static void DropOld(Entries& list, int64_t nowMs, int64_t keepMs);
    static bool HoldsRecent(const Entries& list, PeerIdentity peer, int64_t nowMs, int64_t keepMs);
    // Notes peer at nowMs: an address already listed is refreshed in its place; a newcomer goes to the back. A
    // newcomer finding `limit` entries pushes out the one noted least lately.
    static void Note(Entries& list, PeerIdentity peer, int64_t nowMs, size_t limit);
    static void Erase(Entries& list, PeerIdentity peer);
    void Forget(int64_t nowMs);
    bool Marked(PeerIdentity peer, int64_t nowMs) const;
    bool Returning(PeerIdentity peer, int64_t nowMs) const;
    // 0 for an address coming back to its place, 1 for others, 2 for marked ones: lower goes first.
    int Rank(PeerIdentity peer, int64_t nowMs) const;
    Entries m_list;
    Entries m_marked; // lastAskedMs: when it misbehaved
    Entries m_left;   // lastAskedMs: when it left its place
    Entries m_barred; // lastAskedMs: when the operator disconnected it
};
