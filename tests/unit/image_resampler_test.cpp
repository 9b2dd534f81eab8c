// The area-averaging resampler of the half-size mode.

#include "common/codec/ImageResampler.h"
#include "tests/support/EncoderPictures.h"

#include <gtest/gtest.h>

namespace {

using scv2::ResampleImage;

// Checks shrinking by area averaging: exact averages at factor two, a flat picture that stays
// nearly flat at uneven factors, and a return of 0 for requests it refuses. Both pictures are
// created beforehand, as ResampleImage draws into an existing destination; its arguments give the
// target size, then the source rectangle.
TEST(ImageResampler, HalvingAveragesEachTwoByTwoSquare) {
    CTPImage src, dst;
    ASSERT_EQ(0u, src.Create(1024, 768));
    encodertest::Noise(src, 0, 0, 1024, 768, 11);
    // Gives the fourth channel a pattern of its own, x + y modulo 256, so it is tested as a
    // varying channel too.
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            src.GetBuffer(x, y)->alpha = uint8_t(x + y);
    ASSERT_EQ(0u, dst.Create(512, 384));
    ASSERT_NE(0, ResampleImage(src, dst, 512, 384, 0, 0, 1024, 768));
    for (int y = 0; y < 384; ++y) {
        for (int x = 0; x < 512; ++x) {
            const uint8_t* d = reinterpret_cast<const uint8_t*>(dst.GetBuffer(x, y));
            for (int ch = 0; ch < 4; ++ch) {
                int sum = 0;
                // k walks the square: its low bit picks the column and k / 2 the row, so k = 3 is
                // the lower right pixel.
                for (int k = 0; k < 4; ++k)
                    sum += reinterpret_cast<const uint8_t*>(src.GetBuffer(2 * x + (k & 1), 2 * y + k / 2))[ch];
                // The average is rounded down: a sum of 7 gives 1.
                ASSERT_EQ(sum / 4, d[ch]) << x << "," << y << " channel " << ch;
            }
        }
    }
}

TEST(ImageResampler, FractionalFactorsKeepAFlatPictureFlat) {
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{300, 200, 200, 150}, {1366, 768, 683, 384}, {1001, 999, 1000, 500}, {37, 23, 5, 3}};
    for (const Case& c : cases) {
        CTPImage src, dst;
        ASSERT_EQ(0u, src.Create(uint32_t(c.sw), uint32_t(c.sh)));
        encodertest::Fill(src, 0, 0, c.sw, c.sh, CPixel{200, 100, 50, 255});
        ASSERT_EQ(0u, dst.Create(uint32_t(c.dw), uint32_t(c.dh)));
        ASSERT_NE(0, ResampleImage(src, dst, c.dw, c.dh, 0, 0, c.sw, c.sh));
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                const CPixel p = dst.GetPixel2(x, y);
                // Truncated weights may lose a little of a boundary pixel.
                ASSERT_NEAR(200, p.blue, 2) << c.sw << "->" << c.dw << " at " << x << "," << y;
                ASSERT_NEAR(100, p.green, 2);
                ASSERT_NEAR(50, p.red, 2);
                ASSERT_NEAR(255, p.alpha, 3);
            }
    }
}

TEST(ImageResampler, RefusesWhatItCannotDo) {
    CTPImage src, dst;
    ASSERT_EQ(0u, src.Create(4004, 8));
    ASSERT_EQ(0u, dst.Create(2002, 4));
    // 2001 fits the 2002-pixel destination, so only the width limit can refuse it.
    EXPECT_EQ(0, ResampleImage(src, dst, 2001, 4, 0, 0, 4004, 8)) << "wider than the accumulators";
    EXPECT_NE(0, ResampleImage(src, dst, 2000, 4, 0, 0, 4004, 8));
    EXPECT_EQ(0, ResampleImage(src, dst, 0, 4, 0, 0, 4004, 8));
    EXPECT_EQ(0, ResampleImage(dst, src, 4004, 8, 0, 0, 2002, 4)) << "no enlarging";
    EXPECT_EQ(0, ResampleImage(src, dst, 2000, 5, 0, 0, 4004, 8)) << "taller than the destination picture";
}

} // namespace
