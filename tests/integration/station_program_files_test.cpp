// The files the build puts next to OrvaneStation: the splash picture reads back with the project's bitmap reader
// (and ImageMagick agrees it is a bitmap), and the user manual is a PDF of several pages.
#include "common/image/CTPImage.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using testsupport::ReadFileText;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(StationProgramFiles, SplashPictureIsA24BitBitmap) {
    const std::string path = testsupport::BinPath("start.orv");
    CTPImage picture;
    ASSERT_EQ(CTPImage::kFileOk, picture.LoadFromFile(path.c_str()));
    EXPECT_EQ(480u, picture.Width());
    EXPECT_EQ(270u, picture.Height());
    std::string identified;
    ASSERT_EQ(0, testsupport::RunCommand("identify -format '%m %wx%h' 'bmp:" + path + "'", &identified));
    EXPECT_EQ("BMP3 480x270", identified) << "a plain Windows 3 bitmap with the 40-byte header";
    // Not a blank picture: the title is drawn in white over a dark field.
    int white = 0;
    for (uint32_t y = 0; y < picture.Height(); ++y)
        for (uint32_t x = 0; x < picture.Width(); ++x)
            white += picture.GetPixel2(int(x), int(y)) == CPixel{255, 255, 255, 0};
    EXPECT_GT(white, 2000);
}

TEST(StationProgramFiles, UserManualIsAPdfWithItsChapters) {
    const std::string pdf = ReadFileText(testsupport::BinPath("Orvane User Manual.pdf"));
    ASSERT_EQ(0u, pdf.rfind("%PDF-", 0));
    EXPECT_GE(Count(pdf, "/Type /Page\n"), 3u);
    EXPECT_NE(std::string::npos, pdf.find("%%EOF"));
    const std::string source = ReadFileText(testsupport::SourcePath("docs/manual/user-manual.md"));
    for (const char* chapter :
         {"## 1. Installing", "## 2. Starting a station", "## 3. Presenting", "## 4. Several presenters at once",
          "## 5. Setup and passwords", "## 6. Make Client", "## 7. Command-line options", "## 8. Where settings live",
          "## 9. Troubleshooting", "### Wayland sessions"})
        EXPECT_NE(std::string::npos, source.find(chapter)) << chapter;
}
