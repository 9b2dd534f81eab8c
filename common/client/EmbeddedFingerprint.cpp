#include "common/client/EmbeddedFingerprint.h"

#include "common/client/StationPins.h"

#include <cstring>

namespace embeddedkey {

namespace {

// The marker "OrvK\x7fPin" XORed with the mask. The mask is read through a volatile so the compiler cannot fold
// the marker into an immediate in this code: its only whole copy in a presenter is the region itself.
constexpr uint8_t kMaskedMarker[kMarkerSize] = {'O' ^ 0x5a,  'r' ^ 0x5a, 'v' ^ 0x5a, 'K' ^ 0x5a,
                                                0x7f ^ 0x5a, 'P' ^ 0x5a, 'i' ^ 0x5a, 'n' ^ 0x5a};
volatile uint8_t g_mask = 0x5a;

std::array<uint8_t, kMarkerSize> Marker() {
    std::array<uint8_t, kMarkerSize> marker{};
    const uint8_t mask = g_mask;
    for (size_t i = 0; i < kMarkerSize; ++i)
        marker[i] = uint8_t(kMaskedMarker[i] ^ mask);
    return marker;
}

uint32_t Check(const uint8_t* hash) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < KeyHash().size(); ++i)
        h = (h ^ hash[i]) * 16777619u;
    return h;
}

} // namespace

Region EmptyRegion() {
    Region region{};
    const auto marker = Marker();
    std::memcpy(region.data(), marker.data(), marker.size());
    return region;
}

long FindRegion(const uint8_t* data, size_t size) {
    if (data == nullptr || size < kRegionSize)
        return -1;
    const auto marker = Marker();
    long found = -1;
    for (size_t at = 0; at + kRegionSize <= size; ++at) {
        if (data[at] != marker[0] || std::memcmp(data + at, marker.data(), marker.size()) != 0)
            continue;
        if (found >= 0)
            return -2;
        found = long(at);
    }
    return found;
}

std::optional<KeyHash> ParseRegion(const uint8_t* region) {
    if (region[kStateOffset] != kStateSet)
        return std::nullopt;
    for (size_t i = kStateOffset + 1; i < kHashOffset; ++i)
        if (region[i] != 0)
            return std::nullopt;
    const uint32_t check = uint32_t(region[kCheckOffset]) | uint32_t(region[kCheckOffset + 1]) << 8 |
                           uint32_t(region[kCheckOffset + 2]) << 16 | uint32_t(region[kCheckOffset + 3]) << 24;
    if (check != Check(region + kHashOffset))
        return std::nullopt;
    KeyHash hash{};
    std::memcpy(hash.data(), region + kHashOffset, hash.size());
    return hash;
}

void FillRegion(uint8_t* region, const KeyHash& hash) {
    region[kStateOffset] = kStateSet;
    std::memset(region + kStateOffset + 1, 0, kHashOffset - kStateOffset - 1);
    std::memcpy(region + kHashOffset, hash.data(), hash.size());
    const uint32_t check = Check(hash.data());
    for (int i = 0; i < 4; ++i)
        region[kCheckOffset + size_t(i)] = uint8_t(check >> (8 * i));
}

std::optional<KeyHash> ReadFromProgram(const uint8_t* data, size_t size) {
    const long at = FindRegion(data, size);
    if (at < 0)
        return std::nullopt;
    return ParseRegion(data + at);
}

int SeedPins(const StationPins& pins, const std::vector<std::string>& addresses, unsigned port, const KeyHash& hash) {
    int written = 0;
    for (const std::string& address : addresses) {
        const std::string station = StationPins::StationKey(address, port);
        if (!pins.Find(station) && pins.Pin(station, hash))
            ++written;
    }
    return written;
}

} // namespace embeddedkey
