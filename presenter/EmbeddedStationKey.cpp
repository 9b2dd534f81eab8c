#include "presenter/EmbeddedStationKey.h"

#include "common/client/EmbeddedFingerprint.h"

namespace {

// The region in initialised data, so that a copy of the program file can be patched. The marker's bytes are
// spelled out one by one here and masked in the reader's code, so this is their only whole copy in the program.
struct StoredRegion {
    char bytes[embeddedkey::kRegionSize];
};
constexpr StoredRegion MakeRegion() {
    StoredRegion r{};
    r.bytes[0] = 'O';
    r.bytes[1] = 'r';
    r.bytes[2] = 'v';
    r.bytes[3] = 'K';
    r.bytes[4] = 0x7f;
    r.bytes[5] = 'P';
    r.bytes[6] = 'i';
    r.bytes[7] = 'n';
    return r;
}
// Read through a volatile, so the compiler cannot assume the zeros it was built with.
[[gnu::used]] volatile const StoredRegion kStationKeyRegion = MakeRegion();

} // namespace

namespace embeddedkey {

std::optional<KeyHash> OwnStationKey() {
    uint8_t copy[kRegionSize];
    for (size_t i = 0; i < kRegionSize; ++i)
        copy[i] = uint8_t(kStationKeyRegion.bytes[i]);
    return ParseRegion(copy);
}

} // namespace embeddedkey
