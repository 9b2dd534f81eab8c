#pragma once
// GuessRecord: what the station remembers of each address's recent access tries, so that the check queue can serve
// an address with a clean record before one that keeps guessing, and keep the last tokens of the overall budget
// for a newcomer.
//
// An address's standing is the number of its tries in the last kRecordMs that did not prove right: a try counts
// from the moment it is submitted (wrong, still waiting, or given up before it was checked all count alike, so a
// guesser whose tries never get a token still builds a record), and a right try clears the address. A try from an
// address with standing 0 is a newcomer's; the record also keeps, for kCrowdMs, the newcomers' tries that have not
// proven right, so that a crowd of fresh addresses at once is told from a single newcomer.
//
// At most kTableSize addresses are remembered (the one tried longest ago is forgotten first) and at most
// kCrowdSize newcomers' tries. Plain logic: milliseconds on a clock that never goes back; the caller guards it.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

class GuessRecord {
public:
    static constexpr int64_t kRecordMs = 60 * 60 * 1000;
    static constexpr int64_t kCrowdMs = 10000;
    static constexpr size_t kTableSize = 1024;
    static constexpr size_t kCrowdSize = 64;

    // A try from peer came in (tryId names it, unique per record); returns the address's standing before it.
    int Submitted(PeerIdentity peer, uint64_t tryId, int64_t nowMs);
    // The try proved right: the address starts clean again and the try leaves the newcomers.
    void ProvedRight(PeerIdentity peer, uint64_t tryId);
    // Tries of peer in the last kRecordMs that did not prove right.
    int Standing(PeerIdentity peer, int64_t nowMs) const;
    // Newcomers' tries of the last kCrowdMs that did not prove right, not counting tryId; -1 when tryId itself is
    // not among them (it is not a newcomer's or came longer ago).
    int OtherNewcomers(uint64_t tryId, int64_t nowMs);
    // When the oldest of the newcomers' tries leaves the crowd (INT64_MAX when there is none).
    int64_t CrowdChangesAtMs() const;
    size_t TrackedAddresses() const { return m_table.size(); }

private:
    struct Entry {
        int unproven = 0;
        int64_t lastTryMs = 0;
    };
    struct Newcomer {
        uint64_t tryId;
        int64_t atMs;
    };
    void DropOldNewcomers(int64_t nowMs);
    std::unordered_map<PeerIdentity, Entry> m_table;
    std::deque<Newcomer> m_newcomers; // oldest first
};
