/*
 * Turns a photo block's luminance and half-resolution chrominance samples into 16 x 16 pixels, one
 * row at a time, and lists the scalar and vector versions to choose from.
 */
#include "common/codec/photo/PhotoPixels.h"

#include <cstring>

namespace scv2 {
namespace {

int32_t Clamp255(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

} // namespace

void PhotoPixelsScalar(const PhotoSamples8x8& s, CPixel* dst, size_t stride) {
    for (int y = 0; y < 16; ++y) {
        // One pixel row as straight arrays (chrominance repeated for each pixel pair).
        int32_t Y[16], Cb[16], Cr[16];
        // Bits 3 and up of y pick the upper or lower pair of blocks: y = 9 reads row 1 of blocks 2
        // and 3.
        std::memcpy(Y, s.luma[(y >> 3) * 2] + (y & 7) * 8, 8 * sizeof(int32_t));
        std::memcpy(Y + 8, s.luma[(y >> 3) * 2 + 1] + (y & 7) * 8, 8 * sizeof(int32_t));
        for (int x = 0; x < 16; ++x) {
            Cb[x] = s.cb[(y >> 1) * 8 + (x >> 1)];
            Cr[x] = s.cr[(y >> 1) * 8 + (x >> 1)];
        }
        uint32_t words[16];
        for (int x = 0; x < 16; ++x) {
            // The constants remove the chrominance bias of 128 (1814 * 128 = 232192), so Cb = Cr =
            // 128 gives grey. Clamping must precede packing, or a negative value would spill into
            // the other channels.
            const uint32_t blue = Clamp255((1024 * Y[x] + 1814 * Cb[x] - 232192) >> 10);
            const uint32_t green = Clamp255((1024 * Y[x] - 352 * Cb[x] - 714 * Cr[x] + 136448) >> 10);
            const uint32_t red = Clamp255((1024 * Y[x] + 1436 * Cr[x] - 183808) >> 10);
            words[x] = blue | green << 8 | red << 16 | 0xFF000000u;
        }
        std::memcpy(static_cast<void*>(dst + size_t(y) * stride), words, sizeof words);
    }
}

const KernelVersions<PhotoPixelsFunction> kPhotoPixelsVersions{.scalar = PhotoPixelsScalar,
                                                               .sse41 = ORVANE_X86_KERNEL(PhotoPixelsSse41),
                                                               .avx2 = ORVANE_X86_KERNEL(PhotoPixelsAvx2)};

} // namespace scv2
