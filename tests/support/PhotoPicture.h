#pragma once
// A rendered stand-in for a photograph, the same on every machine: smooth light and colour gradients, a few soft
// shapes, fine texture of several scales and sensor-like noise. Header-only so the benchmarks can use it too.

#include "common/image/CTPImage.h"

#include <cmath>
#include <cstdint>

namespace testsupport {

// Value noise on a lattice `cell` pixels apart, smoothly interpolated; -1..1.
inline double LatticeNoise(double x, double y, double cell, uint32_t seed) {
    auto hash = [seed](int32_t i, int32_t j) {
        uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + seed * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return double(h ^ (h >> 16)) / 4294967295.0 * 2.0 - 1.0;
    };
    const double fx = x / cell, fy = y / cell;
    const int32_t i = int32_t(std::floor(fx)), j = int32_t(std::floor(fy));
    const double u = fx - i, v = fy - j;
    const double su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
    const double a = hash(i, j), b = hash(i + 1, j), c = hash(i, j + 1), d = hash(i + 1, j + 1);
    return (a + (b - a) * su) * (1 - sv) + (c + (d - c) * su) * sv;
}

// Fills `image` (already created) with the picture; `seed` varies it.
inline void RenderPhoto(CTPImage& image, uint32_t seed = 1) {
    const int w = int(image.Width()), h = int(image.Height());
    uint32_t grain = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double sx = double(x) / (w > 1 ? w - 1 : 1), sy = double(y) / (h > 1 ? h - 1 : 1);
            // Sky-to-ground light, a warm and a cool region, and a round soft object.
            double light = 0.35 + 0.45 * (1 - sy) + 0.1 * std::sin(6.0 * sx + 1.3);
            const double dx = sx - 0.62, dy = sy - 0.55;
            const double blob = std::exp(-(dx * dx + dy * dy) * 18.0);
            // Texture: leaves, bark and fabric at three scales.
            const double texture = 0.18 * LatticeNoise(x, y, 48, seed) + 0.10 * LatticeNoise(x, y, 11, seed + 1) +
                                   0.07 * LatticeNoise(x, y, 3.5, seed + 2);
            light += texture + 0.25 * blob;
            double r = light * (0.9 + 0.3 * sx) + 0.2 * blob;
            double g = light * (0.95 - 0.1 * blob) + 0.05 * LatticeNoise(x, y, 23, seed + 3);
            double b = light * (1.1 - 0.5 * sy) - 0.15 * blob;
            grain = grain * 1664525u + 1013904223u;
            const double noise = (double(grain >> 24) - 127.5) / 127.5 * 0.03;
            auto channel = [noise](double v) {
                const double s = (v + noise) * 255.0;
                return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
            };
            image.PutPixel(x, y, CPixel{channel(b), channel(g), channel(r), 255});
        }
}

} // namespace testsupport
