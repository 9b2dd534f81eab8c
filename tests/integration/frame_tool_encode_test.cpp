// orvane-frame encode on bitmaps written by ImageMagick: the frames it writes form a sequence that
// "orvane-frame decode" turns back into the last picture.
#include "common/codec/FrameHeader.h"
#include "common/image/CTPImage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using testsupport::BinPath;
using testsupport::RunCommand;

namespace {

const char* kConvert = "/usr/bin/convert";

// A teal desktop with a white window at (x, 16) holding a few black strokes; colours exact in RGB 5-6-5.
std::string DrawCommand(const std::string& path, int x) {
    // ImageMagick's rectangle includes both corners, so x = 16 gives columns 16 to 79 and rows 16
    // to 63, a window of 64 by 48 pixels. At x = 48 it covers columns 48 to 111 and overlaps the
    // old place in columns 48 to 79.
    const std::string window = std::to_string(x) + ",16 " + std::to_string(x + 63) + ",63";
    const std::string stroke = std::to_string(x + 4) + ",20 " + std::to_string(x + 6) + ",40";
    // The channel values are 0 or multiples of 8 (248 is 31 * 8), so cutting them to 5 or 6 bits
    // loses nothing. The single quotes keep the shell from interpreting the parentheses.
    return std::string(kConvert) + " -size 160x96 xc:'rgb(0,120,128)' -fill 'rgb(248,248,248)' -draw 'rectangle " +
           window + "' -fill black -draw 'rectangle " + stroke + "' -type TrueColor BMP3:'" + path + "'";
}

std::string Tool() {
    return BinPath("orvane-frame");
}

// A file that cannot be opened gives an empty vector rather than an error, so the callers notice
// it only through their assertion on ReadFrameHeader.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FrameToolEncode : public testing::Test {
protected:
    void SetUp() override {
        // Pictures 0 and 2 come from the same drawing command and so show the same thing; only
        // picture 1 has the window elsewhere.
        for (int i = 0; i < 3; ++i) {
            const int x = i == 1 ? 48 : 16; // the window moves and comes back
            ASSERT_EQ(0, RunCommand(DrawCommand(dir.file("in" + std::to_string(i) + ".bmp"), x)));
        }
    }
    // The order here is the order of the frames, and the tests rely on it when they read 000000 to
    // 000002.
    std::string Inputs() const {
        return "'" + dir.file("in0.bmp") + "' '" + dir.file("in1.bmp") + "' '" + dir.file("in2.bmp") + "'";
    }
    testsupport::TempDir dir;
};

TEST_F(FrameToolEncode, SequenceDecodesToTheLastPicture) {
    const std::string out = dir.file("frames");
    ASSERT_EQ(0, RunCommand(Tool() + " encode " + Inputs() + " -o '" + out + "'"));
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> frame = ReadAll(out + "/00000" + std::to_string(i) + ".scv2");
        scv2::FrameHeader h;
        ASSERT_TRUE(scv2::ReadFrameHeader(frame.data(), frame.size(), h)) << i;
        // Only the first frame stands alone. The later ones are deltas, which is why decode is
        // given all three files in order.
        EXPECT_EQ(i == 0 ? 0 : 1, h.deltaFlag) << i;
        // The command named neither a type nor a quality, so 6 and 95 are what the tool uses by
        // default.
        EXPECT_EQ(6, h.codingType);
        EXPECT_EQ(95, h.quality);
        EXPECT_EQ(160, h.width);
    }
    std::string info;
    ASSERT_EQ(0, RunCommand(Tool() + " info '" + out + "/000002.scv2'", &info));
    EXPECT_NE(std::string::npos, info.find("history 1")) << info; // the window's old place came back

    const std::string shown = dir.file("shown.bmp");
    ASSERT_EQ(0, RunCommand(Tool() + " decode '" + out + "/000000.scv2' '" + out + "/000001.scv2' '" + out +
                            "/000002.scv2' -o '" + shown + "'"));
    CTPImage want, got;
    ASSERT_EQ(CTPImage::kFileOk, want.LoadFromFile(dir.file("in2.bmp").c_str()));
    ASSERT_EQ(CTPImage::kFileOk, got.LoadFromFile(shown.c_str()));
    // Equal sizes are asserted first because the loops run over the wanted picture's bounds while
    // reading both. The pixels must then match exactly, with no tolerance.
    ASSERT_EQ(want.Width(), got.Width());
    ASSERT_EQ(want.Height(), got.Height());
    for (uint32_t y = 0; y < want.Height(); ++y)
        for (uint32_t x = 0; x < want.Width(); ++x)
            ASSERT_EQ(want.GetPixel2(int(x), int(y)), got.GetPixel2(int(x), int(y))) << x << "," << y;
}

TEST_F(FrameToolEncode, OptionsReachTheEncoder) {
    struct Case {
        const char* options;
        int type;
        int width;
    } cases[] = {{"--type 5 --quality 40 --photo 0", 5, 160}, {"--type 2", 2, 160}, {"--half --type 1", 1, 80}};
    for (const Case& c : cases) {
        // The coding type names the output folder, so it must differ between cases or one case
        // would write into another's frames.
        const std::string out = dir.file(std::string("frames-") + std::to_string(c.type));
        ASSERT_EQ(0, RunCommand(Tool() + " encode " + Inputs() + " -o '" + out + "' " + c.options)) << c.options;
        // The last frame is read, not the first, so an option has to hold through the whole
        // sequence. With --half the 160 pixel width becomes 80.
        const std::vector<uint8_t> frame = ReadAll(out + "/000002.scv2");
        scv2::FrameHeader h;
        ASSERT_TRUE(scv2::ReadFrameHeader(frame.data(), frame.size(), h));
        EXPECT_EQ(c.type, h.codingType) << c.options;
        EXPECT_EQ(c.width, h.width) << c.options;
        // Only the exit status counts here; the picture is not compared, and x.bmp is reused by
        // every case.
        EXPECT_EQ(0, RunCommand(Tool() + " decode '" + out + "/000000.scv2' '" + out + "/000001.scv2' '" + out +
                                "/000002.scv2' -o '" + dir.file("x.bmp") + "'"))
            << c.options;
    }
}

TEST_F(FrameToolEncode, ClearFailures) {
    // The expected codes tell two kinds of failure apart: 2 for a command line the tool rejects, 1
    // for a file or folder it cannot use.
    struct Case {
        std::string args;
        int exitCode;
    } cases[] = {
        {"'" + dir.file("missing.bmp") + "' -o '" + dir.file("f") + "'", 1},
        {Inputs(), 2},                                          // no -o
        {Inputs() + " -o '" + dir.file("f") + "' --type 7", 2}, // no such coding type
        {Inputs() + " -o '" + dir.file("f") + "' --quality x", 2},
        {Inputs() + " -o '" + dir.file("in0.bmp") + "/sub'", 1}, // the folder cannot be made
    };
    for (const Case& c : cases) {
        const int status = RunCommand(Tool() + " encode " + c.args + " 2>/dev/null");
        EXPECT_EQ(c.exitCode, status) << c.args;
    }
}

} // namespace
