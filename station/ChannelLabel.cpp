/*
 * Rewrites a label's alpha in place from green alone, so green 128 gives 255 - 32 = 223.
 */
#include "station/ChannelLabel.h"

#include "common/image/CTPImage.h"

#include <cstdint>

void SetLabelOpacity(CTPImage& label) {
    if (!label.HasPixels())
        return;
    CPixel* p = label.Pixels();
    const size_t n = size_t(label.Width()) * label.Height();
    for (size_t i = 0; i < n; ++i)
        p[i].alpha = uint8_t(255 - (p[i].green >> 2));
}
