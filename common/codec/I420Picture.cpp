/*
 * Converts between 32-bit pixels and separate luminance and chrominance planes, in integer
 * arithmetic scaled by 256. Resize has to run before FromBgrx, which takes its size from the
 * picture and writes into planes that are already allocated. I420ToBgrx works on bare planes with
 * their own strides, so it needs no I420Picture.
 */
#include "common/codec/I420Picture.h"

#include <algorithm>

namespace {

uint8_t Clamp(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}

} // namespace

void I420Picture::Resize(int w, int h) {
    // An odd side loses its last column or row (5 becomes 4), so FromBgrx reads whole 2 x 2
    // squares.
    width = w & ~1;
    height = h & ~1;
    // Luminance 16 with chrominance 128 is black: I420ToBgrx turns it into 0, 0, 0.
    y.assign(size_t(width) * size_t(height), 16);
    u.assign(size_t(width / 2) * size_t(height / 2), 128);
    v.assign(u.size(), 128);
}

void I420Picture::FromBgrx(const CPixel* pixels, int stride) {
    const int cw = width / 2;
    for (int row = 0; row < height; row += 2) {
        const CPixel* a = pixels + size_t(row) * size_t(stride);
        const CPixel* b = a + stride;
        uint8_t* y0 = y.data() + size_t(row) * size_t(width);
        uint8_t* y1 = y0 + width;
        uint8_t* up = u.data() + size_t(row / 2) * size_t(cw);
        uint8_t* vp = v.data() + size_t(row / 2) * size_t(cw);
        for (int x = 0; x < width; x += 2) {
            int r = 0, g = 0, bl = 0;
            const CPixel* quad[4] = {&a[x], &a[x + 1], &b[x], &b[x + 1]};
            uint8_t* ys[4] = {&y0[x], &y0[x + 1], &y1[x], &y1[x + 1]};
            // The weights sum to 220, so white gives (56100 + 4224) >> 8 = 235 and black 16; no
            // clamp is needed.
            for (int i = 0; i < 4; ++i) {
                const CPixel& p = *quad[i];
                *ys[i] = uint8_t((66 * p.red + 129 * p.green + 25 * p.blue + 128 + (16 << 8)) >> 8);
                r += p.red;
                g += p.green;
                bl += p.blue;
            }
            r = (r + 2) / 4, g = (g + 2) / 4, bl = (bl + 2) / 4;
            // Each row of weights sums to 0, so any grey gives exactly 128.
            up[x / 2] = Clamp(((-38 * r - 74 * g + 112 * bl + 128) >> 8) + 128);
            vp[x / 2] = Clamp(((112 * r - 94 * g - 18 * bl + 128) >> 8) + 128);
        }
    }
}

void I420ToBgrx(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride, int width, int height,
                CPixel* out, int outStride) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* yr = y + size_t(row) * size_t(yStride);
        const uint8_t* ur = u + size_t(row / 2) * size_t(uvStride);
        const uint8_t* vr = v + size_t(row / 2) * size_t(uvStride);
        CPixel* o = out + size_t(row) * size_t(outStride);
        for (int x = 0; x < width; ++x) {
            // Luminance 235 gives 298 * 219 = 65262, which descales to 255; values outside 16..235
            // rely on Clamp.
            const int c = 298 * (yr[x] - 16);
            const int d = ur[x / 2] - 128, e = vr[x / 2] - 128;
            o[x] = CPixel{Clamp((c + 516 * d + 128) >> 8), Clamp((c - 100 * d - 208 * e + 128) >> 8),
                          Clamp((c + 409 * e + 128) >> 8), 0};
        }
    }
}
