#include "common/client/EmbeddedFingerprint.h"

#include "common/client/StationPins.h"
#include "common/client/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace embeddedkey {

namespace {

constexpr size_t kMaxProgramBytes = size_t(64) << 20;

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

bool ReadWhole(int fd, std::vector<uint8_t>& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxProgramBytes)
        return false;
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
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

bool WriteIntoFile(const std::string& path, const KeyHash& hash) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes;
    bool ok = ReadWhole(fd, bytes);
    const long at = ok ? FindRegion(bytes.data(), bytes.size()) : -1;
    ok = at >= 0;
    if (ok) {
        Region region{};
        std::memcpy(region.data(), bytes.data() + at, region.size());
        FillRegion(region.data(), hash);
        ok = ::lseek(fd, off_t(at), SEEK_SET) == off_t(at) && WriteWhole(fd, region.data(), region.size()) &&
             ::fsync(fd) == 0;
    }
    ::close(fd);
    return ok;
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
