// Make Client's Windows clients: the Windows presenter's folder copied whole with its program as a client copy, and
// the destinations that must be refused (not empty, the template itself or inside it) without leaving a folder.
#include "common/client/WindowsClient.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A program with an embedded list (marker at 1000), and what the folder holds beside it.
std::vector<uint8_t> Program() {
    // The 2342 bytes are 1000 bytes of lead-in, the 5-byte marker, a 336-byte list field, a
    // closing zero and a 1000-byte tail. The tail keeps 0x1A, which a text-mode read on Windows
    // would take for the end of the file.
    std::vector<uint8_t> bytes(1000 + 5 + 336 + 1 + 1000, 0x1A);
    std::fill(bytes.begin(), bytes.begin() + 1000, uint8_t(0x0A)); // line feeds: a text-mode copy would change them
    const uint8_t marker[5] = {'S', 'A', 'S', 'H', 0};
    std::copy(marker, marker + 5, bytes.begin() + 1000);
    // The empty list is all spaces, at 1005 to 1340, and the zero that ends it sits at 1341.
    std::fill(bytes.begin() + 1005, bytes.begin() + 1005 + 336, uint8_t(' '));
    bytes[1005 + 336] = 0;
    return bytes;
}

// The template folder both tests copy from. dir must stay declared before templ: members are
// initialised in declaration order, and templ is built from dir.
struct Folder {
    testsupport::TempDir dir;
    std::string templ = dir.file("windows");
    Folder() {
        // Creates the template folder and its subfolder in one call; the writes below need both.
        fs::create_directories(templ + "/platforms");
        WriteFileBytes(templ + "/OrvanePresenter.exe", Program());
        WriteFileBytes(templ + "/Qt6Core.dll", std::vector<uint8_t>(5000, 7));
        WriteFileBytes(templ + "/platforms/qwindows.dll", std::vector<uint8_t>(3000, 9));
    }
};

TEST(WindowsClient, TheFolderIsCopiedWholeWithTheProgramAsAClient) {
    Folder f;
    const std::string out = f.dir.file("Room client");
    // An ASSERT, because the reads below mean nothing without a finished copy.
    ASSERT_EQ(windowsclient::WriteWindowsClient(f.templ, out, {"10.0.0.5", "beamer"}), clientcopy::Outcome::Written);
    EXPECT_EQ(ReadFileBytes(out + "/Qt6Core.dll"), std::vector<uint8_t>(5000, 7));
    EXPECT_EQ(ReadFileBytes(out + "/platforms/qwindows.dll"), std::vector<uint8_t>(3000, 9));
    const std::vector<uint8_t> program = ReadFileBytes(out + "/OrvanePresenter.exe");
    // The list is filled in place, so the size must not change. This check also has to come before
    // the next one, which reads bytes 1005 to 1020.
    ASSERT_EQ(program.size(), Program().size());
    // Each name is followed by a bar: 8 + 1 + 6 + 1 = 16 characters.
    EXPECT_EQ(std::string(program.begin() + 1005, program.begin() + 1005 + 16), "10.0.0.5|beamer|");
    EXPECT_EQ(ReadFileBytes(f.templ + "/OrvanePresenter.exe"), Program()) << "the template is never changed";
    EXPECT_TRUE(windowsclient::IsProgramFolder(out));
}

TEST(WindowsClient, DestinationsThatAreRefused) {
    Folder f;
    fs::create_directories(f.dir.file("full"));
    WriteFileBytes(f.dir.file("full/keep"), {1, 2, 3});
    WriteFileBytes(f.dir.file("plainfile"), {4});
    fs::create_directories(f.dir.file("empty"));
    // The rows run in order on one shared template, so the successful last row also shows that the
    // refusals before it left the template usable. The folder "full" serves twice: as an occupied
    // destination and as a template that lacks the program.
    const struct {
        const char* what;
        std::string templ, out;
        clientcopy::Outcome outcome;
    } cases[] = {
        {"no output name", f.templ, "", clientcopy::Outcome::NoOutputName},
        {"a folder with files", f.templ, f.dir.file("full"), clientcopy::Outcome::Failed},
        {"a file", f.templ, f.dir.file("plainfile"), clientcopy::Outcome::Failed},
        {"the template itself", f.templ, f.templ, clientcopy::Outcome::Failed},
        {"inside the template", f.templ, f.templ + "/platforms/copy", clientcopy::Outcome::Failed},
        {"a template without the program", f.dir.file("full"), f.dir.file("new"), clientcopy::Outcome::Failed},
        {"an empty folder is fine", f.templ, f.dir.file("empty"), clientcopy::Outcome::Written},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsclient::WriteWindowsClient(c.templ, c.out, {"a"}), c.outcome) << c.what;
    // Checked after all the rows, so it covers both uses of the folder.
    EXPECT_EQ(ReadFileBytes(f.dir.file("full/keep")), (std::vector<uint8_t>{1, 2, 3})) << "nothing is removed";
    EXPECT_FALSE(fs::exists(f.dir.file("new"))) << "a failure leaves no folder";
    EXPECT_FALSE(fs::exists(f.templ + "/platforms/copy"));
    EXPECT_EQ(ReadFileBytes(f.templ + "/OrvanePresenter.exe"), Program());
}

} // namespace
