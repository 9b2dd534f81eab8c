#pragma once
// GuessBackoff: slows password guessing down per source address. The first kFreeFailures failed checks in a row
// from an address cost nothing; after them every further check from it waits, kFirstDelayMs after the last failure
// and twice as long for each failure more, up to kMaxDelayMs. A success resets the address, and so do kQuietResetMs
// without a failed check.
//
// At most kTableSize addresses are remembered; when a new one finds the table full, the address whose last failure
// is oldest is forgotten. Plain logic: the caller passes milliseconds on a clock that never goes back, and guards
// the object (the password check worker uses it under its own lock). An address is a PeerIdentity: the host,
// whatever port a connection came from.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class GuessBackoff {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr int64_t kFirstDelayMs = 1000;
    static constexpr int64_t kMaxDelayMs = 60000;
    static constexpr int64_t kQuietResetMs = 10 * 60 * 1000;
    static constexpr size_t kTableSize = 1024;

    // The earliest time at which a check from peer may run (nowMs when it may run at once).
    int64_t ReadyAtMs(PeerIdentity peer, int64_t nowMs) const;
    // The wait that a check from peer has after `failures` failures in a row (0 for the first few).
    static int64_t DelayAfter(int failures);

    void RecordFailure(PeerIdentity peer, int64_t nowMs);
    void RecordSuccess(PeerIdentity peer);
    // Failures in a row counted for peer at nowMs (0 once it has been quiet long enough).
    int Failures(PeerIdentity peer, int64_t nowMs) const;
    size_t TrackedAddresses() const { return m_table.size(); }

private:
    struct Entry {
        int failures = 0;
        int64_t lastFailureMs = 0;
    };
    std::unordered_map<PeerIdentity, Entry> m_table;
};
