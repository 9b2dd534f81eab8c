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
// An address is a PeerIdentity (the sender of a datagram). Plain logic, no clock of its own: the caller passes
// milliseconds on a clock that never goes back.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class DiscoveryRateLimit {
public:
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

    std::unordered_map<PeerIdentity, Entry> m_table;
    Bucket m_overall{kOverallBurst * 1000, 0};
    bool m_started = false;
    int64_t m_sweptMs = 0;
};
