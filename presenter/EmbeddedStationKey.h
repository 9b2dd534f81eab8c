#pragma once
// The station key carried in this presenter's own program file (common/client/EmbeddedFingerprint.h): empty as
// built, filled by the station's Make Client in the copies it writes.

#include "common/net/KeyFingerprint.h"

#include <optional>

namespace embeddedkey {

// The hash in this program's region; none as built or when the region is damaged.
std::optional<KeyHash> OwnStationKey();

} // namespace embeddedkey
