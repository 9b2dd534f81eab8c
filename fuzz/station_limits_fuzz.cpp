// The station's rate and turn rules driven by arbitrary sequences of events (source address, milliseconds passed):
// their tables stay bounded, discovery never answers more than its overall rate allows, and no clock value makes
// them misbehave.
#include "station/DiscoveryRateLimit.h"
#include "station/GuessBackoff.h"
#include "station/PlaceWaitList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DiscoveryRateLimit discovery;
    GuessBackoff backoff;
    PlaceWaitList waiting;
    int64_t now = 0;
    int64_t answered = 0;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        // The source port varies too: it must never split one host into several entries.
        const PeerIdentity address(uint32_t(data[i]) | uint32_t(data[i + 1] & 0x0F) << 8, uint16_t(data[i + 2]));
        now += data[i + 2] & 0x3F; // up to 63 ms between events
        switch (data[i + 1] >> 4) {
        case 0:
            backoff.RecordFailure(address, now);
            break;
        case 1:
            backoff.RecordSuccess(address);
            break;
        case 2:
            if (backoff.ReadyAtMs(address, now) < now ||
                backoff.ReadyAtMs(address, now) > now + GuessBackoff::kMaxDelayMs)
                std::abort();
            break;
        case 3:
            waiting.Refused(address, now);
            break;
        case 4:
            (void)waiting.MayTake(address, data[i + 2] & 3, now);
            break;
        case 5:
            waiting.Admitted(address);
            break;
        case 6:
            waiting.Misbehaved(address, now);
            break;
        case 7:
            waiting.Left(address, now);
            break;
        case 8:
            waiting.DisconnectedByOperator(address, now);
            // Refused outright for the whole bar, whatever else the table went through.
            if (!waiting.Barred(address, now))
                std::abort();
            break;
        default:
            answered += discovery.Allow(address, now);
            break;
        }
    }
    if (discovery.TrackedAddresses() > DiscoveryRateLimit::kTableSize ||
        backoff.TrackedAddresses() > GuessBackoff::kTableSize || waiting.Waiting(now) > PlaceWaitList::kMaxWaiting)
        std::abort();
    if (answered > DiscoveryRateLimit::kOverallBurst + now * DiscoveryRateLimit::kOverallPerSecond / 1000 + 1)
        std::abort();
    return 0;
}
