#pragma once
// Pictures painted from a colour function and the frames the project's encoder makes of them, for tests that drive
// a station program with frames as a presenter sends them. Header-only.

#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

// A w x h picture, each pixel the colour (0xRRGGBB) rgb(x, y) gives.
inline void Paint(CTPImage& img, int w, int h, const std::function<uint32_t(int, int)>& rgb) {
    ASSERT_EQ(0u, img.Create(uint32_t(w), uint32_t(h)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = rgb(x, y);
            img.PutPixel(x, y, CPixel{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
        }
}

// The bytes of one frame of the picture with these parameters. A copy is encoded, so the coding types that write
// into the picture leave it as it was.
inline std::vector<uint8_t> EncodeFrame(scv2::ScreenEncoder& encoder, const CTPImage& picture,
                                        const scv2::EncoderParameters& parameters) {
    encoder.SetParameters(parameters);
    CTPImage copy;
    EXPECT_EQ(1, copy.DuplicateFrom(&picture));
    scv2::EncodedFrame out;
    EXPECT_NE(0, encoder.Encode(copy, out));
    return std::vector<uint8_t>(out.bytes.get(), out.bytes.get() + out.length);
}

// The same with the presenter's default parameters, as a key frame or a delta frame.
inline std::vector<uint8_t> EncodeFrame(scv2::ScreenEncoder& encoder, const CTPImage& picture, bool key) {
    scv2::EncoderParameters parameters;
    parameters.keyFrame = key ? 1 : 0;
    return EncodeFrame(encoder, picture, parameters);
}

} // namespace testsupport
