#pragma once
// A picture in the 4:2:0 planes H.264 codes (BT.601, studio range), and the conversions to and from 32-bit BGRX
// pixels. Sides are even; each chroma sample is the average of its 2 x 2 pixels.

#include "common/image/CPixel.h"

#include <cstdint>
#include <vector>

struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v; // width x height, and (width / 2) x (height / 2) each

    void Resize(int w, int h);
    void FromBgrx(const CPixel* pixels, int stride);
};

// Writes width x height BGRX pixels from three planes with the given strides.
void I420ToBgrx(const uint8_t* y, int yStride, const uint8_t* u, const uint8_t* v, int uvStride, int width, int height,
                CPixel* out, int outStride);
