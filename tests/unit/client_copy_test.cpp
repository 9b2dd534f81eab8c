#include "common/client/ClientCopy.h"
#include "common/client/ServerList.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// A template as the presenter ships it: some program bytes, the marker, 336 spaces, a zero, more program bytes.
Bytes MakeTemplate(size_t before = 1000, size_t after = 1000) {
    Bytes t(before, 0xAB);
    for (char c : std::string("SASH"))
        t.push_back(uint8_t(c));
    // The zero belongs to the marker: the field starts 5 bytes after the S.
    t.push_back(0);
    t.insert(t.end(), clientcopy::kFieldLength, ' ');
    t.push_back(0);
    t.insert(t.end(), after, 0xCD);
    return t;
}

// The program must hold the whole field behind the marker, as nothing here checks its end.
std::string Field(const Bytes& program, long marker) {
    return std::string(program.begin() + marker + 5, program.begin() + marker + 5 + long(clientcopy::kFieldLength));
}

} // namespace

TEST(ServerList, KeepsEntriesSortedWithoutRegardToCase) {
    ServerList list;
    EXPECT_TRUE(list.add("b"));
    EXPECT_TRUE(list.add("a"));
    EXPECT_TRUE(list.add("Projector"));
    EXPECT_TRUE(list.add("10.0.0.5"));
    // By byte value "Projector" would come before "a"; here it follows "b".
    EXPECT_EQ((std::vector<std::string>{"10.0.0.5", "a", "b", "Projector"}), list.entries());
}

TEST(ServerList, RefusesDuplicatesButNotOtherCase) {
    ServerList list;
    EXPECT_TRUE(list.add("room1"));
    EXPECT_FALSE(list.add("room1"));
    // Order ignores case but equality does not, so both spellings stay.
    EXPECT_TRUE(list.add("ROOM1"));
    EXPECT_EQ(2u, list.size());
}

TEST(ServerList, RefusesWhenTheEntriesSumAbove160) {
    // Ten entries of 14 characters: 10 * 16 = 160, which is not above the limit, so an eleventh still goes in.
    ServerList list;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(list.add("station-" + std::to_string(100000 + i)));
    // The sum covers the entries already in the list, not the new one. This adds 4 + 2, which
    // makes 166, so the next is refused.
    EXPECT_TRUE(list.add("last"));
    // Now the walk passes 160 before it reaches the end.
    EXPECT_FALSE(list.add("one-more"));
    EXPECT_EQ(11u, list.size());
}

TEST(ServerList, EmptyAddressIsAnEntryAndLongAddressesAreRefused) {
    ServerList list;
    EXPECT_TRUE(list.add(""));
    EXPECT_TRUE(list.add(std::string(63, 'x')));
    // 63 characters are the most an address may have.
    EXPECT_FALSE(list.add(std::string(64, 'y')));
    EXPECT_EQ((std::vector<std::string>{"", std::string(63, 'x')}), list.entries());
}

TEST(ServerList, RemoveTakesTheEntryAtItsPlace) {
    ServerList list;
    list.add("c");
    list.add("a");
    list.add("b");
    // Places refer to the sorted list a, b, c, not to the order of adding, so 1 is "b".
    list.remove(1);
    list.remove(7); // no such entry: nothing happens
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), list.entries());
}

TEST(PatchServerList, WritesEntriesWithBarsAndKeepsTheRest) {
    Bytes program = MakeTemplate();
    const Bytes original = program;
    ASSERT_TRUE(clientcopy::PatchServerList(program, {"10.0.0.5", "projector2"}));
    ASSERT_EQ(original.size(), program.size());
    // The bars bring the entries to 9 + 11 = 20 bytes, which leaves 336 - 20 = 316 blanks.
    EXPECT_EQ("10.0.0.5|projector2|" + std::string(316, ' '), Field(program, 1000));
    for (size_t i = 0; i < program.size(); ++i) {
        if (i < 1005 || i >= 1005 + 20) {
            ASSERT_EQ(original[i], program[i]) << "byte " << i;
        }
    }
}

TEST(PatchServerList, UsesTheFirstMarkerOnly) {
    Bytes program = MakeTemplate(200);
    const Bytes second = MakeTemplate(10);
    program.insert(program.end(), second.begin(), second.end());
    ASSERT_TRUE(clientcopy::PatchServerList(program, {"a"}));
    EXPECT_EQ('a', program[205]);
    // The first template is 200 + 342 + 1000 = 1542 bytes long, where 342 is marker, field and
    // closing zero. The second field starts 10 + 5 bytes further on.
    EXPECT_EQ(' ', program[200 + 342 + 1000 + 15]);
}

TEST(PatchServerList, MarkerMustLieMoreThan100BytesBeforeTheEnd) {
    struct Case {
        const char* name;
        Bytes program;
        long marker;
    };
    Bytes shortFile = {'S', 'A', 'S', 'H', 0};
    shortFile.resize(100, ' ');
    Bytes late(500, 1); // marker at 399 = n - 101: still found
    std::copy_n("SASH", 5, late.begin() + 399);
    Bytes tooLate(500, 1); // marker at 400 = n - 100: not found
    std::copy_n("SASH", 5, tooLate.begin() + 400);
    Bytes noZero = MakeTemplate();
    noZero[1004] = ' ';
    const Case cases[] = {
        {"100 bytes", shortFile, -1},
        {"n - 101", late, 399},
        {"n - 100", tooLate, -1},
        {"no zero after SASH", noZero, -1},
        {"shipped template", MakeTemplate(), 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.marker, clientcopy::FindMarker(c.program)) << c.name;
}

TEST(PatchServerList, NeverWritesPastTheEndOfAShortProgram) {
    // The marker close to the end: the field is cut short by the file, and writing stops there.
    Bytes program(300, 1);
    std::copy_n("SASH", 5, program.begin() + 150);
    const std::vector<std::string> entries = {std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c')};
    ASSERT_TRUE(clientcopy::PatchServerList(program, entries));
    EXPECT_EQ(300u, program.size());
    EXPECT_EQ('a', program[155]);
    // From byte 155 there is room for 145 bytes, but the entries need 3 * 64 = 192. The third
    // starts at 283 and is cut after 17 characters.
    EXPECT_EQ('c', program[299]);
}

TEST(PatchServerList, WithoutMarkerOrEntriesTheBytesStay) {
    Bytes plain(5000, 7);
    EXPECT_FALSE(clientcopy::PatchServerList(plain, {"a"}));
    EXPECT_EQ(Bytes(5000, 7), plain);
    Bytes program = MakeTemplate();
    // An empty list still succeeds; false means only that no marker was found.
    EXPECT_TRUE(clientcopy::PatchServerList(program, {}));
    EXPECT_EQ(MakeTemplate(), program);
}

TEST(WriteClientCopy, CopyHasTheTemplatesLengthAndIsExecutable) {
    testsupport::TempDir dir;
    // Larger than the 256000 bytes an older reader stopped at: the whole program must arrive.
    const Bytes tmpl = MakeTemplate(300000, 200000);
    WriteFileBytes(dir.file("OrvanePresenter"), tmpl);
    const std::string out = dir.file("RoomClient");
    ASSERT_EQ(clientcopy::Outcome::Written, clientcopy::WriteClientCopy(dir.file("OrvanePresenter"), out, {"a", "b"}));
    const Bytes copy = ReadFileBytes(out);
    ASSERT_EQ(tmpl.size(), copy.size());
    EXPECT_EQ("a|b|", Field(copy, 300000).substr(0, 4));
    EXPECT_EQ(Bytes(tmpl.end() - 200000, tmpl.end()), Bytes(copy.end() - 200000, copy.end()));
#ifndef _WIN32 // Windows keeps no permission bits: a program is one by its name
    struct stat st {};
    ASSERT_EQ(0, ::stat(out.c_str(), &st));
    EXPECT_TRUE(st.st_mode & S_IXUSR);
#endif
    EXPECT_EQ(tmpl, ReadFileBytes(dir.file("OrvanePresenter"))) << "the template is never changed";
}

TEST(WriteClientCopy, OutcomesOfTheFailures) {
    testsupport::TempDir dir;
    WriteFileBytes(dir.file("OrvanePresenter"), MakeTemplate());
    WriteFileBytes(dir.file("plain"), Bytes(4000, 9));
    const std::string tmpl = dir.file("OrvanePresenter");

    EXPECT_EQ(clientcopy::Outcome::NoOutputName, clientcopy::WriteClientCopy(tmpl, "", {"a"}));
    EXPECT_EQ(clientcopy::Outcome::Failed, clientcopy::WriteClientCopy(dir.file("missing"), dir.file("x"), {"a"}));
    EXPECT_EQ(clientcopy::Outcome::Failed, clientcopy::WriteClientCopy(dir.path(), dir.file("x"), {"a"}))
        << "a folder is no template";
    EXPECT_EQ(clientcopy::Outcome::Failed, clientcopy::WriteClientCopy(tmpl, dir.file("no/such/folder"), {"a"}));
    EXPECT_EQ(clientcopy::Outcome::Failed, clientcopy::WriteClientCopy(tmpl, tmpl, {"a"}));
    EXPECT_EQ(MakeTemplate(), ReadFileBytes(tmpl));
    struct stat st {};
    EXPECT_NE(0, ::stat(dir.file("x").c_str(), &st)) << "nothing is written on failure";

    // A template without the marker is still copied, unchanged.
    EXPECT_EQ(clientcopy::Outcome::WrittenNotClient,
              clientcopy::WriteClientCopy(dir.file("plain"), dir.file("copy"), {"a"}));
    EXPECT_EQ(Bytes(4000, 9), ReadFileBytes(dir.file("copy")));
}

TEST(WriteClientCopy, ReplacesAnExistingDestination) {
    testsupport::TempDir dir;
    WriteFileBytes(dir.file("OrvanePresenter"), MakeTemplate());
    WriteFileBytes(dir.file("old"), Bytes(100000, 3));
    ASSERT_EQ(clientcopy::Outcome::Written,
              clientcopy::WriteClientCopy(dir.file("OrvanePresenter"), dir.file("old"), {"z"}));
    EXPECT_EQ(MakeTemplate().size(), ReadFileBytes(dir.file("old")).size());
}
