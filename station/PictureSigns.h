#pragma once
// The sign a presenter's picture carries while it stands still for a reason the room should know: "Paused" while
// the presenter says its presenting is paused, "Connection lost" while nothing at all has come from it for
// kLostAfterMs. A presenter sends a frame whenever its screen changes and otherwise a keep-alive every second (a
// plain one sends a frame every capture cycle), so a link silent for that long is broken or stalled, while a
// still screen is not. The channel's activity time cannot tell: the station's own pump renews it every 60 ms. None
// for a closed channel: it leaves at the next purge. The sign is drawn over the picture by the composition; the
// decoded picture is never written to. Plain C++.

#include <cstdint>
#include <string>

namespace picturesigns {

constexpr int64_t kLostAfterMs = 3000;

// The sign's text, empty for none; `silentMs` is how long the channel has gone without any message
// (StationChannel::SilentMs).
std::string SignFor(bool connected, bool paused, int64_t silentMs);

} // namespace picturesigns
