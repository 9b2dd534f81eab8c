#pragma once
// The sign a presenter's picture carries while it stands still for a reason the room should know: "Paused" while
// the presenter says its presenting is paused, "Connection lost" while no frame has come from it for
// kLostAfterMs. A presenting presenter sends a frame every capture cycle, paced by the station's
// acknowledgements, so a link without one for that long is broken or stalled; a paused one sends none and is
// shown as paused. The channel's activity time cannot tell: the station's own pump renews it every 60 ms. None
// for a closed channel: it leaves at the next purge. The sign is drawn over the picture by the composition; the
// decoded picture is never written to. Plain C++.

#include <cstdint>
#include <string>

namespace picturesigns {

constexpr int64_t kLostAfterMs = 3000;

// The sign's text, empty for none; `framelessMs` is how long the channel has gone without a frame
// (StationChannel::FramelessMs).
std::string SignFor(bool connected, bool paused, int64_t framelessMs);

} // namespace picturesigns
