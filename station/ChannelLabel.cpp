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

void BlendLabel(CTPImage& frame, const CTPImage& label) {
    if (!frame.HasPixels() || !label.HasPixels())
        return;
    const int64_t frameW = frame.Width(), frameH = frame.Height();
    const int64_t w = label.Width(), h = label.Height();
    const int64_t x0 = (frameW - w) / 2; // may be negative: a label wider than its frame is cut at both edges
    for (int64_t r = 0; r < h; ++r) {
        const int64_t y = r + 2;
        if (y >= frameH)
            break;
        const CPixel* src = label.GetBuffer(0, int(r));
        CPixel* dst = frame.GetBuffer(0, int(y));
        for (int64_t x = 0; x < w; ++x) {
            const int64_t fx = x + x0;
            if (fx < 0 || fx >= frameW)
                continue;
            const unsigned a = src[x].alpha, keep = 255 - a;
            CPixel& d = dst[fx];
            d.blue = uint8_t((src[x].blue * a + d.blue * keep) >> 8);
            d.green = uint8_t((src[x].green * a + d.green * keep) >> 8);
            d.red = uint8_t((src[x].red * a + d.red * keep) >> 8);
        }
    }
}
