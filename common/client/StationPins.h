#pragma once
// The presenter's pins: the key hash (KeyFingerprint.h) each station presented at its first encrypted contact, per
// station address ("host:port", as the user named it). A later contact is compared with it, so another machine at
// that address cannot pass for the station. Kept in "station-pins" under $XDG_STATE_HOME/orvane/ (default
// ~/.local/state/orvane/), the file 0600 in a 0700 folder, one "ADDRESS HEX" line per station, replaced whole
// through a new file renamed over the old one. Lines that are not such a pin are skipped; a file past 1 MiB is
// read no further. Plain C++ and POSIX; one process at a time per folder.

#include "common/net/KeyFingerprint.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

class StationPins {
public:
    static constexpr const char* kFileName = "station-pins";
    static constexpr size_t kMaxFileBytes = 1 << 20;
    static constexpr size_t kMaxAddressLength = 300;

    // The folder from the environment, as the portal's restore token has it; empty when none is usable.
    static std::string DefaultFolder();
    // The name a station is pinned under.
    static std::string StationKey(const std::string& address, unsigned port);

    explicit StationPins(std::string folder) : m_folder(std::move(folder)) {}

    std::string Path() const;
    // The pin of the station; none when it was never pinned (or the file cannot be read).
    std::optional<KeyHash> Find(const std::string& station) const;
    // Pins the station to `hash`, replacing its earlier pin. False when the file cannot be written, or the name is
    // empty, too long or holds a space or control character.
    bool Pin(const std::string& station, const KeyHash& hash) const;

private:
    std::map<std::string, KeyHash> Load() const;

    std::string m_folder;
};
