// The video region's H.264 path through OpenH264 on both ends: a photo-like picture that pans, coded and decoded
// picture by picture, comes back close (PSNR) and within its size; the first picture and a forced one start a
// stream; the decoder refuses a stream that does not start with one, a picture of another size and broken bytes.

#include "common/codec/I420Picture.h"
#include "common/codec/VideoRegionMessage.h"
#include "platform/openh264/OpenH264RegionCoder.h"
#include "tests/support/PhotoPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kW = 640, kH = 360;

double Psnr(const std::vector<CPixel>& a, const std::vector<CPixel>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (const int d : {a[i].red - b[i].red, a[i].green - b[i].green, a[i].blue - b[i].blue})
            sum += double(d) * d;
    const double mse = sum / (3.0 * double(a.size()));
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The window onto a larger photo, `shift` pixels further right each picture: a pan, as a video shows.
class PanningPhoto {
public:
    PanningPhoto() {
        m_photo.Create(kW + 200, kH);
        testsupport::RenderPhoto(m_photo, 3);
    }
    std::vector<CPixel> Picture(int n) const {
        std::vector<CPixel> out(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                out[size_t(y) * kW + size_t(x)] = m_photo.GetPixel2(x + n * 3, y);
        return out;
    }

private:
    CTPImage m_photo;
};

TEST(H264RegionRoundTripTest, APanningPhotoComesBackCloseAndStreamsStartWithAnIdrPicture) {
    OpenH264RegionEncoder encoder;
    ASSERT_TRUE(encoder.Start(kW, kH, 25, 4'000'000));
    OpenH264RegionDecoder decoder;
    PanningPhoto photo;
    std::vector<uint8_t> unit;
    std::vector<CPixel> shown(size_t(kW) * kH);
    size_t bytes = 0;
    double worst = 99;
    for (int n = 0; n < 40; ++n) {
        const std::vector<CPixel> picture = photo.Picture(n);
        bool start = false;
        ASSERT_TRUE(encoder.Encode(picture.data(), kW, n == 30, &unit, &start)) << n;
        EXPECT_EQ(start, n == 0 || n == 30) << n;
        ASSERT_LE(unit.size(), video_region::kMaxAccessUnitBytes);
        bytes += unit.size();
        ASSERT_TRUE(decoder.Decode(unit.data(), unit.size(), kW, kH, shown.data(), kW)) << n;
        worst = std::min(worst, Psnr(picture, shown));
    }
    // A photo at 4 Mbit/s and 640 x 360: well above what the eye tells from the original.
    EXPECT_GT(worst, 30.0);
    // The rate control keeps to the budget: 40 pictures at 25 a second and 4 Mbit/s are 800 kB, give or take.
    EXPECT_LT(bytes, 1'600'000u);
}

TEST(H264RegionRoundTripTest, TheDecoderRefusesWhatItCannotShowAndRecoversAtTheNextStreamStart) {
    OpenH264RegionEncoder encoder;
    ASSERT_TRUE(encoder.Start(kW, kH, 25, 2'000'000));
    EXPECT_FALSE(encoder.Start(kW + 1, kH, 25, 2'000'000)); // odd width
    ASSERT_TRUE(encoder.Start(kW, kH, 25, 2'000'000));
    PanningPhoto photo;
    std::vector<std::vector<uint8_t>> units;
    for (int n = 0; n < 3; ++n) {
        std::vector<uint8_t> unit;
        bool start = false;
        const std::vector<CPixel> picture = photo.Picture(n);
        ASSERT_TRUE(encoder.Encode(picture.data(), kW, false, &unit, &start));
        units.push_back(unit);
    }
    std::vector<CPixel> shown(size_t(kW) * kH, CPixel{1, 2, 3, 0});
    const std::vector<CPixel> untouched = shown;

    OpenH264RegionDecoder decoder;
    // Another size than the message says: nothing is written.
    EXPECT_FALSE(decoder.Decode(units[0].data(), units[0].size(), kW - 2, kH, shown.data(), kW));
    EXPECT_EQ(shown == untouched, true);
    decoder.Reset();
    // A stream joined in the middle: no picture.
    EXPECT_FALSE(decoder.Decode(units[1].data(), units[1].size(), kW, kH, shown.data(), kW));
    // Bytes that are no H.264.
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 151 + 7);
    EXPECT_FALSE(decoder.Decode(junk.data(), junk.size(), kW, kH, shown.data(), kW));
    EXPECT_FALSE(decoder.Decode(nullptr, 0, kW, kH, shown.data(), kW));
    // The stream's start puts it right.
    decoder.Reset();
    EXPECT_TRUE(decoder.Decode(units[0].data(), units[0].size(), kW, kH, shown.data(), kW));
    EXPECT_TRUE(decoder.Decode(units[1].data(), units[1].size(), kW, kH, shown.data(), kW));
    EXPECT_GT(Psnr(photo.Picture(1), shown), 28.0);
}

TEST(H264RegionRoundTripTest, ColourConversionKeepsFlatColoursWithinAStep) {
    I420Picture planes;
    planes.Resize(16, 16);
    for (const uint32_t rgb : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x808080u, 0x336699u}) {
        std::vector<CPixel> in(256, CPixel{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0}), out(256);
        planes.FromBgrx(in.data(), 16);
        I420ToBgrx(planes.y.data(), 16, planes.u.data(), planes.v.data(), 8, 16, 16, out.data(), 16);
        EXPECT_NEAR(out[100].red, in[100].red, 3) << std::hex << rgb;
        EXPECT_NEAR(out[100].green, in[100].green, 3) << std::hex << rgb;
        EXPECT_NEAR(out[100].blue, in[100].blue, 3) << std::hex << rgb;
    }
}

} // namespace
