/*
 * Checks a store that keeps one key hash per station address in a text file, with a temporary
 * folder for each test. Pin writes and Find reads back, often through a second StationPins on the
 * same folder or after the test has appended raw lines to the file, so the file is the only state
 * the stores share. A line is an address, a space and 64 lower-case hex digits, and a line that
 * does not fit this must not disturb the others.
 */
#include "common/client/StationPins.h"

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Different fills give different hashes, so pins that got mixed up would show. HashOf(1) is 0x01
// throughout except at index 31, which holds 0x01 ^ 0x5a = 0x5b.
KeyHash HashOf(uint8_t fill) {
    KeyHash hash;
    hash.fill(fill);
    hash[31] = uint8_t(fill ^ 0x5a); // not one repeated byte: the order of the digits counts
    return hash;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns 0 when stat fails, so a missing file can never pass for one with mode 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

TEST(StationPins, APinIsKeptPerStationAndReplacedWhole) {
    testsupport::TempDir dir;
    // Two levels below the temporary folder, so the first Pin has to create the folders itself.
    const std::string folder = dir.path() + "/state/orvane";
    StationPins pins(folder);
    EXPECT_FALSE(pins.Find("10.0.0.5:9779"));
    ASSERT_TRUE(pins.Pin("10.0.0.5:9779", HashOf(1)));
    ASSERT_TRUE(pins.Pin("beamer.local:9779", HashOf(2)));
    ASSERT_TRUE(pins.Pin("10.0.0.5:9780", HashOf(3)));
    // A new store reads what the first wrote.
    StationPins again(folder);
    EXPECT_EQ(again.Find("10.0.0.5:9779"), HashOf(1));
    EXPECT_EQ(again.Find("beamer.local:9779"), HashOf(2));
    EXPECT_EQ(again.Find("10.0.0.5:9780"), HashOf(3));
    // The port is part of the key: the bare host finds none of its pins.
    EXPECT_FALSE(again.Find("10.0.0.5"));
    // Confirming another key replaces the old pin and leaves the others.
    ASSERT_TRUE(again.Pin("10.0.0.5:9779", HashOf(9)));
    // The first store sees what the second one wrote, so Find must not answer from what it
    // remembers of its own pins.
    EXPECT_EQ(pins.Find("10.0.0.5:9779"), HashOf(9));
    EXPECT_EQ(pins.Find("beamer.local:9779"), HashOf(2));
    EXPECT_EQ(ModeOf(pins.Path()), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    // Nothing is left under a temporary name.
    EXPECT_EQ(testsupport::RunCommand("ls '" + folder + "' | grep -v '^station-pins$'"), 1);
}

TEST(StationPins, NamesThatCannotBeALineAreRefused) {
    testsupport::TempDir dir;
    StationPins pins(dir.path());
    // A space, tab or line end inside the address would break the line format, and the last name
    // is one character over the limit.
    for (const std::string& name : {std::string(), std::string("a b:1"), std::string("a\nb:1"),
                                    std::string("tab\there:1"), std::string(StationPins::kMaxAddressLength + 1, 'x')})
        EXPECT_FALSE(pins.Pin(name, HashOf(4))) << name;
    EXPECT_FALSE(StationPins("").Pin("a:1", HashOf(4))) << "no folder";
}

TEST(StationPins, DamagedLinesAreSkippedAndTheRestKept) {
    testsupport::TempDir dir;
    StationPins pins(dir.path());
    ASSERT_TRUE(pins.Pin("good:1", HashOf(5)));
    {
        std::ofstream out(pins.Path(), std::ios::app | std::ios::binary);
        // In turn: too few digits, upper-case digits, no hash, a hash without an address, and 63
        // digits where 64 are needed.
        out << "short:1 abcd\n"
            << "upper:1 " << std::string(64, 'A') << "\n"
            << "nohash:1\n"
            << std::string(64, 'f') << "\n"
            << "cut:1 " << std::string(63, '0'); // no line end: cut short
    }
    EXPECT_EQ(pins.Find("good:1"), HashOf(5));
    // The empty name is asked for because of the line that holds a hash alone.
    for (const char* name : {"short:1", "upper:1", "nohash:1", "cut:1", ""})
        EXPECT_FALSE(pins.Find(name)) << name;
    // Rewriting keeps only the pins.
    ASSERT_TRUE(pins.Pin("new:1", HashOf(6)));
    const std::string text = ReadAll(pins.Path());
    // The two lines are good:1 and new:1; the five damaged ones are gone.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST(StationPins, AnOverlongFileIsReadOnlyAsFarAsTheLimit) {
    testsupport::TempDir dir;
    StationPins pins(dir.path());
    ASSERT_TRUE(pins.Pin("first:1", HashOf(7)));
    {
        std::ofstream out(pins.Path(), std::ios::app | std::ios::binary);
        const std::string filler(1000, 'z');
        // Each round adds 1001 bytes until the filler alone reaches the limit, so the well-formed
        // late:1 line starts beyond it.
        for (size_t written = 0; written < StationPins::kMaxFileBytes; written += filler.size() + 1)
            out << filler << "\n";
        out << "late:1 " << std::string(64, '1') << "\n";
    }
    EXPECT_EQ(pins.Find("first:1"), HashOf(7));
    EXPECT_FALSE(pins.Find("late:1")) << "past the limit";
}

TEST(StationPins, TheDefaultFolderFollowsTheStateHome) {
    testsupport::TempDir dir;
    ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(StationPins::DefaultFolder(), dir.path() + "/orvane");
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    // A relative XDG_STATE_HOME is ignored, and the folder falls back to .local/state under HOME.
    EXPECT_EQ(StationPins::DefaultFolder(), dir.path() + "/.local/state/orvane");
    EXPECT_EQ(StationPins::StationKey("10.1.2.3", 9779), "10.1.2.3:9779");
}
