// orvane-frame info and decode on frames from the real encoder, and its answers to frames it must refuse.

#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "tests/support/FrameBuilder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

void WriteFile(const std::string& path, const uint8_t* data, size_t n) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

// A 96 x 64 picture: white with a dark bar, a colour ramp and a noisy patch; `shift` moves the bar.
void Paint(CTPImage& p, int shift) {
    ASSERT_EQ(0u, p.Create(96, 64));
    // The seed is the same on each call, so the noisy patch comes out identical in all three
    // pictures and the bar is the only thing that differs.
    uint32_t seed = 12345;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            CPixel c{255, 255, 255, 0};
            // The bar is 32 pixels wide: a shift of 0 covers x 8 to 39, and 16 covers x 24 to 55.
            if (y >= 8 && y < 12 && x >= 8 + shift && x < 40 + shift)
                c = CPixel{20, 20, 20, 0};
            else if (y >= 32)
                c = CPixel{uint8_t(x * 2), uint8_t(y * 3), uint8_t(255 - x), 0};
            // A separate test rather than another else, so noise wins over the bar: at shift 32
            // the bar would span x 40 to 71, but shows only up to 63.
            if (x >= 64 && y < 32) {
                seed = seed * 1103515245 + 12345;
                c = CPixel{uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed >> 24), 0};
            }
            p.PutPixel(x, y, c);
        }
    }
}

// Encodes three pictures to files and decodes the same bytes in process, so that tests can compare
// the tool's output with the library's own result.
class OrvaneFrameTool : public ::testing::Test {
protected:
    void SetUp() override {
        tool = testsupport::BinPath("orvane-frame");
        // One encoder serves all three frames, because a delta frame is coded against what came
        // before it.
        scv2::ScreenEncoder encoder;
        for (int i = 0; i < 3; ++i) {
            CTPImage picture;
            Paint(picture, i * 16);
            scv2::EncoderParameters params;
            params.codingType = 6;
            params.quality = 95;
            // Only frame 0 is a key frame; the tests rely on frames[1] being a delta.
            params.keyFrame = i == 0;
            encoder.SetParameters(params);
            scv2::EncodedFrame frame;
            ASSERT_NE(0, encoder.Encode(picture, frame));
            const std::string path = dir.file("00000" + std::to_string(i) + ".scv2");
            WriteFile(path, frame.bytes.get(), frame.length);
            frames.push_back(path);
            // Decoding in order leaves the third picture in expected. Comparing with this rather
            // than the painted picture keeps colour loss from the 5-6-5 coding out of the test.
            ASSERT_EQ(1, decoder.Decode(frame.bytes.get(), frame.length, expected));
        }
    }
    // Output and error text of one run; *status is the exit code.
    std::string Run(const std::string& args, int* status) {
        std::string out;
        *status = testsupport::RunCommand(tool + " " + args + " 2>&1", &out);
        return out;
    }

    testsupport::TempDir dir;
    std::string tool;
    std::vector<std::string> frames;
    scv2::ScreenDecoder decoder;
    CTPImage expected;
};

} // namespace

TEST_F(OrvaneFrameTool, DecodeWritesTheLastPictureAsABitmap) {
    int status = 0;
    const std::string out = dir.file("last.bmp");
    // The order matters: the two deltas need the key frame ahead of them.
    Run("decode " + frames[0] + " " + frames[1] + " " + frames[2] + " -o " + out, &status);
    ASSERT_EQ(0, status);
    CTPImage bmp;
    ASSERT_EQ(CTPImage::kFileOk, bmp.LoadFromFile(out.c_str()));
    ASSERT_EQ(96u, bmp.Width());
    ASSERT_EQ(64u, bmp.Height());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            ASSERT_TRUE(bmp.GetPixel2(x, y) == expected.GetPixel2(x, y)) << x << "," << y;
    // An independent reader agrees it is a 24-bit bitmap of that size.
    std::string id;
    // The single quotes keep the shell from splitting the format; 8 is the depth per channel, so
    // three channels make 24 bits.
    ASSERT_EQ(0, testsupport::RunCommand("identify -format '%w %h %[bit-depth] %[channels]' " + out, &id));
    EXPECT_EQ("96 64 8 srgb", id);
}

TEST_F(OrvaneFrameTool, InfoShowsHeaderSectionsAndStates) {
    int status = 0;
    // A delta is enough on its own here, whereas decode refuses one that starts a sequence.
    const std::string text = Run("info " + frames[1], &status);
    ASSERT_EQ(0, status) << text;
    EXPECT_NE(std::string::npos, text.find("frame: delta")) << text;
    EXPECT_NE(std::string::npos, text.find("size: 96 x 64 pixels, 6 x 4 blocks")) << text;
    EXPECT_NE(std::string::npos, text.find("coding type: 6 (RGB 5-6-5)")) << text;
    EXPECT_NE(std::string::npos, text.find("block map")) << text;
    EXPECT_NE(std::string::npos, text.find("block states (24 blocks")) << text;
    // Moving the bar from x 8-39 to x 24-55 alters pixels in four blocks of the top row, so the
    // other 20 of 24 are identical to the previous picture.
    EXPECT_NE(std::string::npos, text.find("history 0 (unchanged)")) << text;
}

TEST_F(OrvaneFrameTool, RefusesWhatItCannotDecode) {
    struct Case {
        const char* what;
        std::string args;
        int exit;
        // Text that must occur somewhere in the combined output, not the whole message.
        const char* says;
    };
    // A broken file: a header that claims a block map the file does not hold.
    testframes::FrameBuilder b(32, 32, 6, true);
    testframes::FrameParts parts = b.parts();
    std::vector<uint8_t> broken = testframes::Assemble(parts);
    broken.resize(40);
    const std::string brokenPath = dir.file("broken.scv2");
    WriteFile(brokenPath, broken.data(), broken.size());
    const std::string out = dir.file("x.bmp");
    // Exit code 1 goes with input that cannot be read or decoded, 2 with a wrong command line. The
    // "no output" row passes a valid key frame, so only the absent -o can cause its refusal.
    const Case cases[] = {
        {"delta frame first", "decode " + frames[1] + " -o " + out, 1, "rejected by the decoder (a sequence starts"},
        {"truncated frame", "decode " + brokenPath + " -o " + out, 1, "rejected by the decoder"},
        {"info of a truncated frame", "info " + brokenPath, 1, "run past the end"},
        {"missing file", "decode " + dir.file("none.scv2") + " -o " + out, 1, "cannot read"},
        {"no output", "decode " + frames[0], 2, "usage"},
        {"unknown subcommand", "explode", 2, "unknown subcommand"},
    };
    // The checks inside are EXPECTs, so one failing row does not hide the rows after it.
    for (const Case& c : cases) {
        int status = 0;
        const std::string text = Run(c.args, &status);
        EXPECT_EQ(c.exit, status) << c.what << ": " << text;
        EXPECT_NE(std::string::npos, text.find(c.says)) << c.what << ": " << text;
    }
}
