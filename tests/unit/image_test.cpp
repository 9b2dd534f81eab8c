#include "common/image/CTPImage.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

CPixel Px(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0) {
    return CPixel{b, g, r, a};
}

TEST(CPixel, ComparisonAndDistanceIgnoreAlpha) {
    EXPECT_EQ(1, CPixel::FromWord(0x80FF0000) == CPixel::FromWord(0x00FF0000));
    EXPECT_EQ(0, CPixel::FromWord(0x80FF0000) != CPixel::FromWord(0x00FF0000));
    EXPECT_EQ(1, Px(1, 2, 3) != Px(1, 2, 4));
    // The distance is the sum of the absolute channel differences: 255 for red plus 255 for blue.
    EXPECT_EQ(510, Px(255, 0, 0) - Px(0, 0, 255));
}

// Each channel is clamped on its own: adding 10 to blue 250 stops at 255, while red 20 and green
// 30 still move to 30 and 40 in the same way as an unclamped sum. Alpha 77 or 9 must come through
// unchanged.
TEST(CPixel, AddAndSubtractClampAndKeepAlpha) {
    struct Case {
        CPixel start;
        int add;
        CPixel expect;
    } cases[] = {
        {Px(10, 20, 30, 77), 300, Px(255, 255, 255, 77)},
        {Px(10, 20, 30, 77), -300, Px(0, 0, 0, 77)},
        {Px(10, 20, 250, 9), 10, Px(20, 30, 255, 9)},
    };
    for (const auto& c : cases) {
        CPixel p = c.start;
        p += c.add;
        EXPECT_EQ(c.expect.Word(), p.Word());
        CPixel q = c.start;
        // Subtracting the negated amount has to match the addition, so -= is also tried with
        // negative operands.
        q -= -c.add;
        EXPECT_EQ(c.expect.Word(), q.Word());
    }
}

TEST(CPixel, GrayIsStoredOnlyByGetGray) {
    CPixel p = Px(30, 20, 10, 0);
    // The plain mean of 30, 20 and 10 would be 20, so 22 shows that the channels are weighted.
    // GetGray2 has to be called first: GetGray writes its result into alpha, after which the check
    // for an untouched alpha could not hold.
    EXPECT_EQ(22, p.GetGray2());
    EXPECT_EQ(0, p.alpha);
    EXPECT_EQ(22, p.GetGray());
    EXPECT_EQ(22, p.alpha);
}

TEST(CTPImage, CreateKeepsBlockForSameSizeAndAligns) {
    CTPImage img;
    EXPECT_FALSE(img.HasPixels());
    EXPECT_EQ(0u, img.GetAreaByteSize());
    ASSERT_EQ(0u, img.Create(7, 3));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(img.Pixels()) % 16);
    // Rows carry no padding: 7 * 3 pixels * 4 bytes = 84.
    EXPECT_EQ(84u, img.GetAreaByteSize());
    img.PutPixel(6, 2, Px(1, 2, 3));
    // The address is taken before the second Create, which must keep both the block and the pixel
    // written at its far corner.
    CPixel* before = img.Pixels();
    ASSERT_EQ(0u, img.Create(7, 3));
    EXPECT_EQ(before, img.Pixels());
    EXPECT_EQ(Px(1, 2, 3).Word() & 0xFFFFFF, img.GetPixel(6, 2) & 0xFFFFFF);
    ASSERT_EQ(0u, img.Create(8, 3));
    EXPECT_EQ(96u, img.GetAreaByteSize());
}

TEST(CTPImage, CreateFailureLeavesNoPixels) {
    CTPImage img;
    ASSERT_EQ(0u, img.Create(4, 4));
    // 65536 * 16384 * 4 is exactly 2^32, so a size computed in 32 bits would wrap to almost
    // nothing. The 4 x 4 picture made before must be gone after the failure too.
    EXPECT_EQ(CTPImage::kCreateFailed, img.Create(65536, 16384)); // w*h*4+16 exceeds 32 bits
    EXPECT_FALSE(img.HasPixels());
    img.Free();
    img.Free(); // on an empty image: nothing happens
    EXPECT_FALSE(img.HasPixels());
}

TEST(CTPImage, SafePixelClampsAsUnsigned) {
    CTPImage img;
    ASSERT_EQ(0u, img.Create(4, 3));
    // Each pixel stores its own column in red and row in green, so a read from the wrong place
    // shows up as a different colour.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            img.PutPixel(x, y, Px(uint8_t(x), uint8_t(y), 0));
    // Seen as unsigned, -1 is a huge number and clamps to the last column, 3, not to column 0. In
    // the same way row -5 below becomes row 2.
    EXPECT_EQ(img.GetPixel(3, 0), img.GetSafePixel(-1, 0).Word());
    EXPECT_EQ(img.GetPixel(3, 2), img.GetSafePixel(4 + 7, 3 + 7).Word());
    EXPECT_EQ(img.GetPixel(1, 2), img.GetSafePixel(1, -5).Word());
}

TEST(CTPImage, AverageDividesByCountPlusOne) {
    CTPImage img;
    // An image without pixels answers black instead of dividing by zero.
    EXPECT_EQ(0u, img.GetAveragePixel().Word() & 0xFFFFFF);
    ASSERT_EQ(0u, img.Create(1, 1));
    img.PutPixel(0, 0, Px(200, 0, 0));
    // One pixel of red 200 is divided by 1 + 1, which gives 100.
    EXPECT_EQ(100, img.GetAveragePixel().red);
}

TEST(CTPImage, GrayChannelSumsGrays) {
    CTPImage img;
    EXPECT_EQ(0u, img.BuildGrayChannel());
    ASSERT_EQ(0u, img.Create(2, 1));
    img.PutPixel(0, 0, Px(30, 20, 10));
    img.PutPixel(1, 0, Px(255, 255, 255));
    // The return value is the sum over the picture, 22 + 255 = 277, while each pixel's own gray
    // goes into its alpha.
    EXPECT_EQ(22u + 255u, img.BuildGrayChannel());
    EXPECT_EQ(22, img.GetPixel2(0, 0).alpha);
}

TEST(CTPImage, LaplaceOnSmallImageClearsAlpha) {
    CTPImage img;
    ASSERT_EQ(0u, img.Create(6, 6));
    // Alpha starts at 200 so that a pixel the function skipped would be noticed; the colour ramps
    // make sure the picture is not flat.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            img.PutPixel(x, y, Px(uint8_t(x * 40), uint8_t(y * 40), 255, 200));
    img.ComputeLaplasToAlpha();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(0, img.GetPixel2(x, y).alpha);
}

TEST(CTPImage, LaplaceMarksEdgesOfABlockAndDropsIsolatedPoints) {
    CTPImage img;
    ASSERT_EQ(0u, img.Create(32, 32));
    // A white square over columns and rows 10 to 21 on black; column 10 is therefore the first
    // white one.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            img.PutPixel(x, y, (x >= 10 && x < 22 && y >= 10 && y < 22) ? Px(255, 255, 255) : Px(0, 0, 0));
    img.PutPixel(4, 28, Px(255, 255, 255)); // a lone dot: its neighbours are not edges
    img.ComputeLaplasToAlpha();
    EXPECT_EQ(0, img.GetPixel2(4, 28).alpha);
    EXPECT_NE(0, img.GetPixel2(10, 15).alpha); // inside, on the left edge
    EXPECT_EQ(0, img.GetPixel2(16, 16).alpha); // flat interior
    EXPECT_EQ(0, img.GetPixel2(2, 15).alpha);  // border band
}

TEST(CTPImage, DuplicateReusesLargerBlock) {
    CTPImage big, small, copy;
    EXPECT_EQ(0, copy.DuplicateFrom(nullptr));
    // A null source and a source without pixels both return 0 and leave the copy without pixels.
    EXPECT_EQ(0, copy.DuplicateFrom(&small));
    EXPECT_FALSE(copy.HasPixels());
    ASSERT_EQ(0u, big.Create(8, 8));
    ASSERT_EQ(0u, small.Create(2, 2));
    // Different fill bytes tell pixels of the small picture from leftovers of the big one in the
    // shared block.
    std::memset(big.Pixels(), 0x11, big.GetAreaByteSize());
    std::memset(small.Pixels(), 0x22, small.GetAreaByteSize());
    ASSERT_EQ(1, copy.DuplicateFrom(&big));
    CPixel* block = copy.Pixels();
    ASSERT_EQ(1, copy.DuplicateFrom(&small));
    // The 256-byte block of the 8 x 8 picture is kept for the 16 bytes of the 2 x 2 one, yet width
    // and byte size describe the new picture, not the block.
    EXPECT_EQ(block, copy.Pixels());
    EXPECT_EQ(2u, copy.Width());
    EXPECT_EQ(16u, copy.GetAreaByteSize());
    EXPECT_EQ(0x22222222u, copy.GetPixel(1, 1));
}

// A hand-made bitmap file: 54-byte header, palette, rows as given.
std::vector<uint8_t> Bitmap(uint32_t w, uint32_t h, uint16_t bits, const std::vector<uint8_t>& paletteAndRows) {
    std::vector<uint8_t> f(54, 0);
    // Writes the lowest byte first, as the bitmap format asks, whatever the byte order of the
    // machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1;
    // One byte is enough for the bit counts used here, 1 and 24. Fields not set, such as the file
    // size and the data offset, stay zero.
    f[28] = uint8_t(bits);
    f.resize(54 + paletteAndRows.size());
    std::copy(paletteAndRows.begin(), paletteAndRows.end(), f.begin() + 54);
    return f;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE needs a function returning void, and on failure it leaves only this helper: the
    // calling test goes on.
    ASSERT_NE(nullptr, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(BitmapFile, OneBitRowsOfThirtyThreePixelsAreEightBytes) {
    testsupport::TempDir dir;
    std::vector<uint8_t> data = {0, 0, 0, 0, 255, 255, 255, 0}; // palette: black, white
    // Bottom row (file row 0): pixel 0 and pixel 32 set; top row: pixel 1 set.
    std::vector<uint8_t> bottom = {0x80, 0, 0, 0, 0x80, 0, 0, 0};
    std::vector<uint8_t> top = {0x40, 0, 0, 0, 0, 0, 0, 0};
    data.insert(data.end(), bottom.begin(), bottom.end());
    data.insert(data.end(), top.begin(), top.end());
    WriteFile(dir.file("a.bmp"), Bitmap(33, 2, 1, data));
    CTPImage img;
    // 33 bits need 5 bytes, padded to a multiple of four: 8. With 5-byte rows the top row would be
    // taken from byte 5, and pixel 1 of it would read as black.
    ASSERT_EQ(0u, img.LoadFromFile(dir.file("a.bmp").c_str()));
    // Rows are stored bottom up, so file row 0 is y = 1 in a picture two rows high.
    EXPECT_EQ(0xFFFFFFu, img.GetPixel(0, 1) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, img.GetPixel(32, 1) & 0xFFFFFF);
    EXPECT_EQ(0u, img.GetPixel(1, 1) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, img.GetPixel(1, 0) & 0xFFFFFF);
}

TEST(BitmapFile, ResultCodes) {
    testsupport::TempDir dir;
    CTPImage img;
    EXPECT_EQ(2u, img.LoadFromFile(dir.file("missing.bmp").c_str()));

    WriteFile(dir.file("notb.bmp"), {'X', 'M', 0, 0});
    EXPECT_EQ(9u, img.LoadFromFile(dir.file("notb.bmp").c_str()));

    // 24 bits, 5 pixels wide: 16-byte rows. Two rows announced, one and a half present.
    std::vector<uint8_t> rows(16 + 8, 0);
    // Pixels are stored blue, green, red, so offset 3 * x + 2 is red; for x = 4 that is byte 14 of
    // the 16-byte row.
    for (int x = 0; x < 5; ++x)
        rows[size_t(3 * x + 2)] = 200; // bottom row red
    WriteFile(dir.file("short.bmp"), Bitmap(5, 2, 24, rows));
    EXPECT_EQ(9u, img.LoadFromFile(dir.file("short.bmp").c_str()));
    ASSERT_TRUE(img.HasPixels()); // keeps the partly read picture
    EXPECT_EQ(200, img.GetPixel2(4, 1).red);

    // Zero columns and four billion rows: an empty picture, read at once.
    WriteFile(dir.file("tall.bmp"), Bitmap(0, 0xFFFFFFFFu, 24, {}));
    EXPECT_EQ(0u, img.LoadFromFile(dir.file("tall.bmp").c_str()));
    EXPECT_EQ(0u, img.Width());

    WriteFile(dir.file("huge.bmp"), Bitmap(70000, 70000, 24, {}));
    // 70000 * 70000 * 4 bytes is far beyond 32 bits, and the failure to create the picture is
    // reported ahead of the missing rows.
    EXPECT_EQ(CTPImage::kCreateFailed, img.LoadFromFile(dir.file("huge.bmp").c_str()));
}

TEST(BitmapFile, BoundedLoadRefusesLargeOrShortFilesBeforeTakingMemory) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> mono = {0, 0, 0, 0, 255, 255, 255, 0};
    // A rowBytes of 0 gives a header that announces rows the file does not hold.
    auto oneBit = [&](uint32_t w, uint32_t h, size_t rowBytes) {
        std::vector<uint8_t> data = mono;
        data.resize(mono.size() + rowBytes * h, 0x55);
        return Bitmap(w, h, 1, data);
    };
    // Both bounds are inclusive, and maxBytes counts decoded pixels of 4 bytes: 16 x 16 needs
    // 1024, which passes at 1024 and is refused at 1023, though the file holds only 64 bytes of
    // rows.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t maxSide;
        uint64_t maxBytes;
        uint32_t result;
    } cases[] = {
        {"inside both bounds", oneBit(16, 16, 4), 16, 16 * 16 * 4, 0},
        {"one column too wide", oneBit(17, 1, 4), 16, 1 << 20, 9},
        {"one row too high", oneBit(1, 17, 4), 16, 1 << 20, 9},
        {"pixels over the byte bound", oneBit(16, 16, 4), 4096, 16 * 16 * 4 - 1, 9},
        {"rows announced but not in the file", oneBit(16, 16, 0), 4096, 1 << 20, 9},
        {"30000 x 30000 header alone", Bitmap(30000, 30000, 1, mono), 4096, uint64_t(64) << 20, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file("b.bmp"), c.file);
        // A new image for each case, so that HasPixels speaks of this load alone.
        CTPImage img;
        EXPECT_EQ(c.result, img.LoadFromFile(dir.file("b.bmp").c_str(), c.maxSide, c.maxBytes));
        EXPECT_EQ(img.HasPixels(), c.result == 0) << "a refused file takes no pixel memory";
    }
}

TEST(BitmapFile, SaveWritesTheFixedHeaderAndReadsBack) {
    testsupport::TempDir dir;
    CTPImage img;
    ASSERT_EQ(0u, img.Create(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            img.PutPixel(x, y, Px(uint8_t(x * 50), uint8_t(y * 100), uint8_t(x * y * 10)));
    ASSERT_EQ(0u, img.SaveToFile(dir.file("out.bmp").c_str()));
    FILE* f = std::fopen(dir.file("out.bmp").c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<uint8_t> bytes(200);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    ASSERT_EQ(54u + 16 * 3, bytes.size());
    const uint8_t expectHeader[54] = {'B',  'M',  102, 0, 0,  0, 0, 0, 0, 0, 54, 0, 0, 0, // file header
                                      40,   0,    0,   0, 5,  0, 0, 0, 3, 0, 0,  0, 1, 0,
                                      24,   0,                          // size, w, h, planes, bits
                                      0,    0,    0,   0, 48, 0, 0, 0,  // compression, image size
                                      0x7A, 0x12, 0,   0, 0,  0, 0, 0,  // 4730 and 0 per metre
                                      0,    0,    0,   0, 0,  0, 0, 0}; // colours
    EXPECT_EQ(0, std::memcmp(expectHeader, bytes.data(), 54));
    CTPImage back;
    ASSERT_EQ(0u, back.LoadFromFile(dir.file("out.bmp").c_str()));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(img.GetPixel2(x, y), back.GetPixel2(x, y));
    EXPECT_EQ(2u, img.SaveToFile((dir.path() + "/no/such/dir/x.bmp").c_str()));
}

} // namespace
