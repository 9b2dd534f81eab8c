#pragma once
// GuessRecord: what the station remembers of each address's recent access tries, so that the check queue can serve
// an address with a clean record before one that keeps guessing, and tell a newcomer's try (one from a clean
// address) from the others.
//
// An address's standing is the number of its tries in the last kRecordMs that did not prove right: a try counts
// from the moment it is submitted (wrong, still waiting, or given up before it was checked all count alike, so a
// guesser whose tries never get a token still builds a record), and a right try clears the address. An address is
// a newcomer, with standing 0 whatever it sent, for kCrowdMs after its first try while none of its tries has been
// checked and found wrong: a presenter whose first connection was dropped before its check may try again.
//
// An address whose try proved right in the last kTrustedMs, with no try found wrong since, is trusted: a returning
// presenter, which no guesser can make of an address without the secret.
//
// At most kTableSize addresses are remembered, and kTableSize trusted ones (the one tried longest ago is forgotten
// first). Plain logic: milliseconds on a clock that never goes back; the caller guards it.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class GuessRecord {
public:
    static constexpr int64_t kRecordMs = 60 * 60 * 1000;
    // How long an address stays a newcomer after its first try (CheckTurn: a crowd of them gets no reserve).
    static constexpr int64_t kCrowdMs = 10000;
    static constexpr size_t kTableSize = 1024;
    static constexpr int64_t kTrustedMs = 8 * 60 * 60 * 1000;

    // A try from peer came in.
    void Submitted(PeerIdentity peer, int64_t nowMs);
    // A try from peer was checked and found wrong: the address is no newcomer any more.
    void Wrong(PeerIdentity peer);
    // A try from peer proved right: the address starts clean again, and is trusted.
    void ProvedRight(PeerIdentity peer, int64_t nowMs);
    // Addresses whose record began in the last kCrowdMs (newcomers, and those found wrong in that time).
    int NewAddresses(int64_t nowMs) const;
    // The address proved right in the last kTrustedMs and nothing from it was found wrong since.
    bool Trusted(PeerIdentity peer, int64_t nowMs) const;
    // Tries of peer in the last kRecordMs that did not prove right; 0 while it is a newcomer.
    int Standing(PeerIdentity peer, int64_t nowMs) const;
    size_t TrackedAddresses() const { return m_table.size(); }

private:
    struct Entry {
        int unproven = 0;
        int64_t firstTryMs = 0;
        int64_t lastTryMs = 0;
        bool checkedWrong = false;
    };
    std::unordered_map<PeerIdentity, Entry> m_table;
    std::unordered_map<PeerIdentity, int64_t> m_trusted; // when it last proved right
};
