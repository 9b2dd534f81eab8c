#pragma once
// The station's key carried inside a presenter program file, beside (not inside) the "SASH" server list, so that a
// copy made by the station's Make Client pins that station from its very first contact. A presenter that knows
// only the server list never looks at this region.
//
// Region, 48 bytes, in the presenter's initialised data:
//
//   0         8       9         12                              44          48
//   +---------+-------+---------+-------------------------------+-----------+
//   | marker  | state | 0 0 0   | key hash (SHA-256 of the SPKI) | check     |
//   +---------+-------+---------+-------------------------------+-----------+
//
// As built the state is 0 and every byte after it zero. Make Client writes state 1, the station's key hash and the
// check (FNV-1a of the 32 hash bytes, little-endian). A reader takes the hash only with state 1, zero padding and
// a matching check, so a damaged region pins nothing. The marker must occur exactly once in the file: the
// program's own region is the only whole copy of it (the code here builds it at run time from masked bytes).
// Plain C++ and POSIX.

#include "common/net/KeyFingerprint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class StationPins;

namespace embeddedkey {

constexpr size_t kMarkerSize = 8;
constexpr size_t kStateOffset = 8;
constexpr size_t kHashOffset = 12;
constexpr size_t kCheckOffset = 44;
constexpr size_t kRegionSize = 48;
constexpr uint8_t kStateEmpty = 0;
constexpr uint8_t kStateSet = 1;

using Region = std::array<uint8_t, kRegionSize>;

// The region as a presenter is built with: the marker, then zeros.
Region EmptyRegion();

// Offset of the marker in the bytes when it occurs exactly once with a whole region after it; -1 when it does not
// occur, -2 when it occurs more than once (then no copy may be written: the reader could take the other one).
long FindRegion(const uint8_t* data, size_t size);

// The hash a region carries; none for an empty or damaged one. `region` holds kRegionSize bytes.
std::optional<KeyHash> ParseRegion(const uint8_t* region);
// Fills a region's state, hash and check (the marker is left as it is).
void FillRegion(uint8_t* region, const KeyHash& hash);

// The hash carried in a whole program file's bytes; none when the region is absent, repeated, empty or damaged.
std::optional<KeyHash> ReadFromProgram(const uint8_t* data, size_t size);

// Writes the hash into the program file at `path` in place (its length and mode unchanged). False when the file
// cannot be read or written, is larger than 64 MiB, or has no single region.
// (EmbeddedFingerprintPosix.cpp: the station's system only.)
bool WriteIntoFile(const std::string& path, const KeyHash& hash);

// Pins each named station ("address" at `port`) to the carried hash unless it is pinned already: a pin the user
// confirmed later is never replaced. The number of pins written.
int SeedPins(const StationPins& pins, const std::vector<std::string>& addresses, unsigned port, const KeyHash& hash);

} // namespace embeddedkey
