#pragma once
// How close two pictures are: PSNR over blue, green and red, for tests that compare what a screen shows with what
// was sent.

#include "common/image/CTPImage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct Rect {
    int x0, y0, x1, y1; // x1 and y1 exclusive
    bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// PSNR over blue, green and red from firstRow on, leaving out the rectangles given.
inline double Psnr(const CTPImage& a, const CTPImage& b, int firstRow, const std::vector<Rect>& leaveOut = {}) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = uint32_t(firstRow); y < a.Height() && y < b.Height(); ++y)
        for (uint32_t x = 0; x < a.Width() && x < b.Width(); ++x) {
            bool out = false;
            for (const Rect& r : leaveOut)
                out = out || r.Contains(int(x), int(y));
            if (out)
                continue;
            const CPixel p = a.GetPixel2(int(x), int(y)), q = b.GetPixel2(int(x), int(y));
            for (int d : {p.blue - q.blue, p.green - q.green, p.red - q.red})
                sum += double(d * d);
            n += 3;
        }
    if (n == 0)
        return 0;
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace testsupport
