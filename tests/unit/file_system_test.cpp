// The file calls that differ between POSIX systems and Windows, through the same cases on both (the Windows build
// runs them under wine): which paths name one file, replacing a file that is there, folders made once, and bytes
// that a text-mode file would change.
#include "common/client/FileSystem.h"
#include "common/client/StateFolder.h"
#include "common/client/WholeFile.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFileText;
using testsupport::WriteFileText;

// No single shortcut passes this table: comparing the strings would fail the dot and parent-step
// rows, and comparing contents would fail the row of two files. A missing file is never the same
// as another, not even as itself, so the last row is false although both strings are equal.
TEST(SameFile, PathsOfOneFileAndOfTwo) {
    testsupport::TempDir dir;
    WriteFileText(dir.file("a"), "same bytes");
    WriteFileText(dir.file("b"), "same bytes");
    // The folder has to exist for the parent-step case: POSIX resolves /sub/../a through the real
    // folder sub, so without it the path would name nothing and the case would turn false.
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        const char* what;
        std::string first, second;
        bool same;
    } cases[] = {
        {"one path twice", dir.file("a"), dir.file("a"), true},
        {"through a dot folder", dir.file("a"), dir.path() + "/./a", true},
        {"through a parent step", dir.file("a"), dir.path() + "/sub/../a", true},
        {"two files with the same bytes", dir.file("a"), dir.file("b"), false},
        {"a file that is not there", dir.file("a"), dir.file("missing"), false},
        {"neither is there", dir.file("missing"), dir.file("missing"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, filesystem::SameFile(c.first, c.second)) << c.what;
}

#ifdef _WIN32
TEST(SameFile, WindowsSpellingsOfOnePath) {
    testsupport::TempDir dir;
    WriteFileText(dir.file("Program.exe"), "x");
    // Only the separators change, so the two strings differ while they name one file under Windows
    // rules.
    std::string backslashes = dir.file("Program.exe");
    for (char& c : backslashes)
        if (c == '/')
            c = '\\';
    EXPECT_TRUE(filesystem::SameFile(dir.file("Program.exe"), backslashes));
    EXPECT_TRUE(filesystem::SameFile(dir.file("Program.exe"), dir.file("PROGRAM.EXE"))) << "names ignore case";
}
#endif

TEST(RenameOver, ReplacesAFileThatIsThere) {
    testsupport::TempDir dir;
    WriteFileText(dir.file("new"), "second");
    WriteFileText(dir.file("target"), "first");
    ASSERT_TRUE(filesystem::RenameOver(dir.file("new"), dir.file("target")));
    EXPECT_EQ(ReadFileText(dir.file("target")), "second");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
    // The first rename has already moved "new" away, and "missing" was never written. A rename
    // that fails must not cost the old target, so its text is read once more below.
    EXPECT_FALSE(filesystem::RenameOver(dir.file("missing"), dir.file("target")));
    EXPECT_EQ(ReadFileText(dir.file("target")), "second");
}

// The expected length of 9 counts a, LF, b, CR, LF, c, 0x1A, d, LF. The literal is split after
// \x1a because a hex escape takes in every hex digit that follows, and the d would become part of
// it.
TEST(ReplacePrivateFile, WritesBytesUnchangedAndReplacesTwice) {
    testsupport::TempDir dir;
    // Line ends and a Ctrl-Z: what a text-mode file would turn into other bytes or end at.
    const std::string bytes = std::string("a\nb\r\nc\x1a"
                                          "d\n",
                                          9);
    ASSERT_TRUE(ReplacePrivateFile(dir.file("pins"), "old\n"));
    ASSERT_TRUE(ReplacePrivateFile(dir.file("pins"), bytes)) << "a file already there is replaced";
    EXPECT_EQ(ReadFileText(dir.file("pins")), bytes);
    std::error_code ec;
    size_t entries = 0;
    // With an error code, a folder that cannot be opened gives an empty range instead of an
    // exception; entries then stays 0 and the count below fails.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "nothing is left under a temporary name";
}

TEST(StateFolder, MakesEveryMissingFolderOnce) {
    testsupport::TempDir dir;
    // None of the three levels exists yet, so making only the last one would fail.
    const std::string deep = dir.path() + "/one/two/orvane";
    ASSERT_TRUE(statefolder::MakePrivate(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(statefolder::MakePrivate(deep)) << "a folder that is there is fine";
    // A regular file cannot have children, so the call has to report failure here, unlike the
    // repeated call above, where the path is already a folder.
    WriteFileText(dir.file("file"), "x");
    EXPECT_FALSE(statefolder::MakePrivate(dir.file("file") + "/below")) << "a file is in the way";
}

} // namespace
