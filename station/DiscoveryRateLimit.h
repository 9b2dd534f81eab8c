#pragma once
// DiscoveryRateLimit: decides which discovery queries are answered, so that the station cannot be used to reflect
// a flood of queries with forged source addresses at someone else.
//
// Every source address has a bucket of kPerAddressBurst replies refilled at kPerAddressPerSecond; all addresses
// share one bucket of kOverallBurst refilled at kOverallPerSecond. The last kEstablishedReserve overall replies are
// kept for light askers: addresses first seen at least kEstablishedMs ago whose own bucket still holds kLightTokens
// or more. A flood, whether from ever new (forged) addresses or from a few busy ones, is answered only out of the
// rest, so a presenter's sheet (it asks twice a second) is still answered. The address table holds at most
// kTableSize entries; one idle for kForgetMs is forgotten. An address that finds the table full is answered out of
// the unreserved share only.
//
// The figures above are the one-byte query's; the extended query has a limit of its own (Unamplified()).
// An address is a PeerIdentity (the sender of a datagram), or with Limits::perPort its address and port. Plain logic,
// no clock of its own: the caller passes milliseconds on a clock that never goes back.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class DiscoveryRateLimit {
public:
    // The figures of one limit; the defaults are the one-byte query's (its 276-byte reply multiplies a flood).
    struct Limits {
        int64_t perAddressPerSecond = kPerAddressPerSecond;
        int64_t perAddressBurst = kPerAddressBurst;
        int64_t overallPerSecond = kOverallPerSecond;
        int64_t overallBurst = kOverallBurst;
        int64_t establishedReserve = kEstablishedReserve;
        // Key the per-source buckets by address and port, not by address alone: for queries that multiply
        // nothing, so a forger using a presenter's address cannot use up that presenter's own budget.
        bool perPort = false;
    };
    // The extended query is as long as its reply: a station that answers it reflects nothing larger, so only the
    // main thread's time bounds it overall, and a flood of one-byte queries never touches its budget.
    static Limits Unamplified() { return {10, 10, 20000, 20000, 2000, true}; }

    DiscoveryRateLimit() = default;
    explicit DiscoveryRateLimit(Limits limits) : m_limits(limits), m_overall{limits.overallBurst * 1000, 0} {}

    static constexpr int64_t kPerAddressPerSecond = 10;
    static constexpr int64_t kPerAddressBurst = 10;
    static constexpr int64_t kOverallPerSecond = 200;
    static constexpr int64_t kOverallBurst = 200;
    static constexpr int64_t kEstablishedReserve = 50;
    static constexpr int64_t kEstablishedMs = 1000;
    static constexpr int64_t kLightTokens = 5;
    static constexpr int64_t kForgetMs = 10000;
    static constexpr size_t kTableSize = 4096;

    // True when a query from the peer (the datagram's sender) at nowMs may be answered; takes the reply from the
    // buckets.
    bool Allow(PeerIdentity peer, int64_t nowMs);
    size_t TrackedAddresses() const { return m_table.size(); }

private:
    // Tokens are counted in thousandths, so that a refill of a few milliseconds is not lost to rounding.
    struct Bucket {
        int64_t milliTokens = 0;
        int64_t refilledMs = 0;
        void Refill(int64_t nowMs, int64_t perSecond, int64_t burst);
    };
    struct Entry {
        Bucket bucket;
        int64_t firstMs = 0;
        int64_t lastMs = 0;
    };
    void ForgetIdle(int64_t nowMs);

    uint64_t SourceKey(const PeerIdentity& peer) const;

    Limits m_limits;
    std::unordered_map<uint64_t, Entry> m_table;
    Bucket m_overall{kOverallBurst * 1000, 0};
    bool m_started = false;
    int64_t m_sweptMs = 0;
};
