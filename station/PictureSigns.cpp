/*
 * Picks one text by precedence: a closed channel gets none, a pause hides a lost link, and silence
 * counts from exactly 3000 ms.
 */
#include "station/PictureSigns.h"

#include "common/text/StationMessages.h"

namespace picturesigns {

std::string SignFor(bool connected, bool paused, int64_t silentMs) {
    if (!connected)
        return {};
    if (paused)
        return StationMessages().lookup("paused");
    if (silentMs >= kLostAfterMs)
        return StationMessages().lookup("connlost");
    return {};
}

} // namespace picturesigns
