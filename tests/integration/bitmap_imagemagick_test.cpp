// Bitmaps written by an independent tool (ImageMagick) read as the same picture, and ImageMagick reads what
// SaveToFile writes as the same picture.
#include "common/image/CTPImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sstream>

using testsupport::RunCommand;

namespace {

const char* kConvert = "/usr/bin/convert";

// Pixels of a file as ImageMagick sees them: "R G B" per pixel, row by row.
std::vector<uint32_t> MagickPixels(const std::string& path, int w, int h) {
    std::string out;
    // The -v matters: without it od prints a run of identical lines as a single "*", which would
    // end the number parsing below early.
    RunCommand(std::string(kConvert) + " '" + path + "' -depth 8 rgb:- | od -An -v -tu1", &out);
    std::istringstream in(out);
    std::vector<uint32_t> px;
    int r, g, b;
    // Reading into int makes the stream parse decimal numbers; each triple packs as 0xRRGGBB, so
    // "255 128 0" becomes 0xFF8000.
    while (in >> r >> g >> b)
        px.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(size_t(w) * h, px.size());
    return px;
}

struct Depth {
    int bits;
    const char* options;
};

class MagickBitmap : public testing::TestWithParam<std::tuple<Depth, int>> {};

TEST_P(MagickBitmap, ReadsAsMagickSeesIt) {
    const auto [depth, width] = GetParam();
    const int height = 7;
    testsupport::TempDir dir;
    const std::string path = dir.file("in.bmp");
    // The fixed seed keeps the random plasma picture the same from run to run.
    const std::string cmd = std::string(kConvert) + " -size " + std::to_string(width) + "x" + std::to_string(height) +
                            " -seed 7 plasma:fractal " + depth.options + " -compress none BMP3:" + path;
    ASSERT_EQ(0, RunCommand(cmd)) << cmd;
    std::string info;
    // Bytes 28 and 29 of a BMP hold its bits per pixel. ImageMagick may pick a depth itself, so
    // this proves the intended case is tested.
    RunCommand("od -An -j28 -N2 -tu2 " + path, &info);
    ASSERT_EQ(depth.bits, std::stoi(info)) << "ImageMagick wrote another depth";

    CTPImage img;
    ASSERT_EQ(0u, img.LoadFromFile(path.c_str()));
    ASSERT_EQ(uint32_t(width), img.Width());
    ASSERT_EQ(uint32_t(height), img.Height());
    const auto expect = MagickPixels(path, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(expect[size_t(y * width + x)], img.GetPixel(x, y) & 0xFFFFFF) << x << "," << y;
}

// Bitmap rows are padded to 4 bytes, and the widths vary that: at 1 bit, 5 pixels take 1 byte
// padded to 4, 33 take 5 padded to 8, and 64 fill 8 exactly.
INSTANTIATE_TEST_SUITE_P(
    Depths, MagickBitmap,
    testing::Combine(testing::Values(Depth{1, "-type bilevel"}, Depth{4, "-colors 16 -type palette"},
                                     Depth{8, "-colors 200 -type palette"}, Depth{24, "-type truecolor"}),
                     testing::Values(5, 33, 64)));

TEST(SavedBitmap, MagickReadsTheSamePicture) {
    testsupport::TempDir dir;
    for (int width : {5, 33}) {
        CTPImage img;
        ASSERT_EQ(0u, img.Create(uint32_t(width), 9));
        // Each channel follows its own pattern, so flipped rows or swapped colours show up. The
        // third wraps at 8 bits: x=32, y=8 gives 40 * 9 = 360, stored as 104.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < width; ++x)
                img.PutPixel(x, y, CPixel{uint8_t(x * 7), uint8_t(y * 25), uint8_t((x ^ y) * 9), 0});
        const std::string path = dir.file("out" + std::to_string(width) + ".bmp");
        ASSERT_EQ(0u, img.SaveToFile(path.c_str()));
        const auto seen = MagickPixels(path, width, 9);
        // The expected value comes from GetPixel, not from the formula above, and the mask leaves
        // the top byte out of the comparison.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(img.GetPixel(x, y) & 0xFFFFFF, seen[size_t(y * width + x)]) << x << "," << y;
    }
}

} // namespace
