/*
 * Splits a 16 x 16 pixel block into byte samples: luminance goes straight to its four blocks,
 * while chrominance is first computed per pixel and then averaged down.
 */
#include "common/codec/photo/PhotoSamples.h"

namespace scv2 {

void PhotoBlockSamplesScalar(const CPixel* topLeft, int pictureWidth, bool withChrominance, uint8_t* samples) {
    uint8_t cb[16][16];
    uint8_t cr[16][16];
    for (int y = 0; y < 16; ++y) {
        const CPixel* row = topLeft + size_t(y) * size_t(pictureWidth);
        // Start of this row in the left block; the right one lies 64 bytes on. Pixel (10, 9) lands
        // at 128 + 8 + 64 + 2 = 202.
        uint8_t* luma = samples + 64 * ((y >> 3) * 2) + 8 * (y & 7);
        for (int x = 0; x < 16; ++x) {
            const int b = row[x].blue, g = row[x].green, r = row[x].red;
            // The weights add up to 1024, so luminance stays within 0..255 and white gives 255.
            const int lum = (601 * g + 306 * r + 117 * b) >> 10;
            luma[64 * (x >> 3) + (x & 7)] = uint8_t(lum);
            // Fits a byte without a clamp: pure blue has lum 29 and gives 127 + 128 = 255, yellow
            // has lum 225 and gives -128 + 128 = 0.
            cb[y][x] = uint8_t((((b - lum) * 579) >> 10) + 128);
            cr[y][x] = uint8_t((((r - lum) * 730) >> 10) + 128);
        }
    }
    if (!withChrominance)
        return;
    uint8_t* outCb = samples + 64 * kPhotoLumaBlocks;
    uint8_t* outCr = outCb + 64;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            outCb[8 * y + x] = uint8_t(
                (cb[2 * y][2 * x] + cb[2 * y][2 * x + 1] + cb[2 * y + 1][2 * x] + cb[2 * y + 1][2 * x + 1]) >> 2);
            outCr[8 * y + x] = uint8_t(
                (cr[2 * y][2 * x] + cr[2 * y][2 * x + 1] + cr[2 * y + 1][2 * x] + cr[2 * y + 1][2 * x + 1]) >> 2);
        }
}

const KernelVersions<PhotoBlockSamplesFunction> kSamplesVersions{.scalar = PhotoBlockSamplesScalar,
                                                                 .sse2 = ORVANE_X86_KERNEL(PhotoBlockSamplesSse2),
                                                                 .avx2 = ORVANE_X86_KERNEL(PhotoBlockSamplesAvx2)};

} // namespace scv2
