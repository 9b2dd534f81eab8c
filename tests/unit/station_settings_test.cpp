/*
 * Exercises the static StationSettings functions against real files: an ini file for the options
 * and the password hash, and a desktop entry for autostart. The environment variables and the root
 * check decide which files are used; both belong to the whole process, so the fixture sets up its
 * own folders and check for each test. Most tests write through a setter and then look both at the
 * getter and at the text of the file. Others put values into the file directly, to see how the
 * readers treat what the setters would not write.
 */
#include "station/StationSettings.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using testsupport::ReadFileText;
using testsupport::WriteFileText;

namespace {

// Each test gets its own settings file and its own system-wide config folder.
class StationSettingsTest : public ::testing::Test {
protected:
    // The check has to be in place before a test asks for an autostart path, since the answer
    // selects the folder.
    void SetUp() override {
        // As a station run by root, whose autostart entry is the system-wide one, unless a test says otherwise.
        StationSettings::SetRootCheck([] { return true; });
    }
    // nullptr brings back the real check. Without this a replaced one would stay in force for
    // later tests in the same process.
    void TearDown() override { StationSettings::SetRootCheck(nullptr); }
    // Put together by hand instead of asking StationSettings, so that SettingsFilePath can be
    // compared with it.
    std::string ConfFile() const { return m_dir.file("config") + "/Tervik/Orvane.conf"; }

    // The order counts: the autostart tests expect the entry in "xdg", the first of the two.
    testsupport::SettingsFolder m_dir{{"xdg", "other"}};
};

TEST_F(StationSettingsTest, EmptyStoreReadsDefaults) {
    EXPECT_EQ(StationSettings::SettingsFilePath(), ConfFile());
    EXPECT_EQ(StationSettings::NeedPassword(), 0);
    EXPECT_EQ(StationSettings::MultiScreen(), 1);
    EXPECT_EQ(StationSettings::Description(), "");
    EXPECT_FALSE(StationSettings::HasStoredPassword());
    // A key that was never written gives back the caller's default, for numbers and strings alike.
    EXPECT_EQ(StationSettings::ReadNumber("Option", "Missing", 77u), 77u);
    EXPECT_EQ(StationSettings::ReadString("Option", "Missing", "dflt"), "dflt");
    EXPECT_EQ(StationSettings::AutostartPresent(), 0);
}

TEST_F(StationSettingsTest, ValuesLandInGroupsOfTheIniFile) {
    ASSERT_EQ(StationSettings::SetNeedPassword(1), 1);
    // Setters return 1 for success, not the value: storing 0 here still returns 1.
    ASSERT_EQ(StationSettings::SetMultiScreen(0), 1);
    ASSERT_EQ(StationSettings::SetDescription("Room 4"), 1);
    std::string text = ReadFileText(ConfFile());
    // This search needs NeedPassword right below its group line. The two [Option] keys are looked
    // for separately, so their order is free.
    EXPECT_NE(text.find("[Password]\nNeedPassword=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Option]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MultiScreen=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Desc=Room 4\n"), std::string::npos) << text;
    EXPECT_EQ(StationSettings::NeedPassword(), 1);
    EXPECT_EQ(StationSettings::MultiScreen(), 0);
    EXPECT_EQ(StationSettings::Description(), "Room 4");
}

TEST_F(StationSettingsTest, HandEditedFileIsReadFresh) {
    // Reading once before the file changes matters: a value remembered from this call would make
    // the next read fail the test.
    EXPECT_EQ(StationSettings::MultiScreen(), 1);
    // The comma must stay part of the one Desc value and not split it into a list.
    WriteFileText(ConfFile(), "[Option]\nMultiScreen=0\nDesc=Hall, left wall\n[Password]\nNeedPassword=junk\n");
    EXPECT_EQ(StationSettings::MultiScreen(), 0);
    EXPECT_EQ(StationSettings::Description(), "Hall, left wall");
    EXPECT_EQ(StationSettings::NeedPassword(), 0) << "a value that is not a number reads as the default";
}

TEST_F(StationSettingsTest, StringReadsKeepTheir256ByteLimit) {
    struct Case {
        size_t length;
        // A value over the limit is not shortened but replaced by the default: 255 bytes come back
        // whole, 256 give "dflt". An empty value that is present reads as empty, not as the
        // default.
        bool readsWhole;
    } cases[] = {{0, true}, {1, true}, {255, true}, {256, false}, {300, false}};
    for (const Case& c : cases) {
        std::string value(c.length, 'x');
        ASSERT_EQ(StationSettings::WriteString("Option", "Other", value), 1);
        EXPECT_EQ(StationSettings::ReadString("Option", "Other", "dflt"), c.readsWhole ? value : "dflt")
            << "length " << c.length;
    }
}

TEST_F(StationSettingsTest, LongDescriptionIsCutTo255Bytes) {
    std::string desc;
    // The changing letters show where the cut fell; 300 equal ones would only show its length.
    for (int i = 0; i < 300; ++i)
        desc += char('a' + i % 26);
    ASSERT_EQ(StationSettings::SetDescription(desc), 1);
    EXPECT_EQ(StationSettings::Description(), desc.substr(0, 255));

    // A cut never splits a character: 127 two-byte letters and one more end at 254 bytes.
    std::string umlauts;
    // 128 letters make 256 bytes. A plain cut at 255 would leave the first byte of the last letter
    // alone at the end, so that letter has to go as a whole.
    for (int i = 0; i < 128; ++i)
        umlauts += "\xC3\xA4";
    ASSERT_EQ(StationSettings::SetDescription(umlauts), 1);
    EXPECT_EQ(StationSettings::Description(), umlauts.substr(0, 254));
}

TEST_F(StationSettingsTest, UnwritableStoreReportsFailure) {
    WriteFileText(m_dir.file("blocker"), "a file where a folder should be");
    // A regular file in the folder's place makes the write fail even for root, whom missing
    // permissions would not stop.
    setenv("XDG_CONFIG_HOME", m_dir.file("blocker").c_str(), 1);
    EXPECT_EQ(StationSettings::WriteNumber("Option", "MultiScreen", 0), 0);
    EXPECT_EQ(StationSettings::WriteString("Option", "Desc", "x"), 0);
    // Reading from a store that cannot exist still gives the default.
    EXPECT_EQ(StationSettings::MultiScreen(), 1);
}

TEST_F(StationSettingsTest, PasswordIsStoredAsSaltedHash) {
    ASSERT_EQ(StationSettings::StorePassword("ab"), 1);
    std::string stored = StationSettings::ReadString("Password", "Password");
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the prefix.
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
    EXPECT_TRUE(StationSettings::HasStoredPassword());
    // Same password, new salt: two stores never give the same text.
    ASSERT_EQ(StationSettings::StorePassword("ab"), 1);
    EXPECT_NE(StationSettings::ReadString("Password", "Password"), stored);
    // Looks for the password stored as a plain value. In the hash text an equals sign comes only
    // before a cost number, so "=ab" cannot turn up there by chance.
    EXPECT_EQ(ReadFileText(ConfFile()).find("=ab"), std::string::npos);
}

TEST_F(StationSettingsTest, PasswordCheck) {
    // Exactly as long as the part of the field that counts, which leaves no room for a terminator.
    const std::string p32 = "0123456789abcdefghijklmnopqrstuv";
    ASSERT_EQ(p32.size(), 32u);
    struct Case {
        const char* name;
        std::string stored;   // what the Setup dialog stored
        // Fields with zero bytes are built with an explicit length, because a string made from the
        // bare literal would end at the first zero.
        std::string received; // the bytes of the wire field
        bool matches;
    } cases[] = {
        {"correct", "secret", std::string("secret\0\0\0", 9), true},
        {"wrong", "secret", "Secret", false},
        {"prefix", "secret", "secre", false},
        {"longer", "secret", "secrets", false},
        {"32 characters without terminator", p32, p32, true},
        {"32 of 33 received bytes count", p32, p32 + "Z", true},
        {"bytes after the terminator are ignored", "pw", std::string("pw\0junk", 7), true},
        {"empty stored matches empty", "", std::string(32, '\0'), true},
        {"empty stored rejects text", "", "x", false},
        {"stored rejects empty", "pw", std::string(32, '\0'), false},
        {"high bytes", "\xC8\x01", "\xC8\x01", true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StationSettings::StorePassword(c.stored), 1) << c.name;
        // The length goes along with the pointer because a full field has no terminator to stop
        // at. The password ends at the first zero byte or after 32 bytes, whichever comes first.
        EXPECT_EQ(
            StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>(c.received.data()), c.received.size()),
            c.matches)
            << c.name;
    }
}

TEST_F(StationSettingsTest, ValuesThatAreNotOurHashNeverMatch) {
    // The first value equals the received password, so a plain text comparison would wrongly
    // accept it. The second has the right prefix but no valid hash behind it, and the third names
    // another Argon2 variant.
    for (const std::string& stored : {std::string("secret"), std::string("$argon2id$broken"),
                                      std::string("$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaA")}) {
        // Written with WriteString because StorePassword would hash the text first.
        ASSERT_EQ(StationSettings::WriteString("Password", "Password", stored), 1);
        std::string received = "secret";
        EXPECT_FALSE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>(received.data()), received.size()))
            << stored;
    }
}

TEST_F(StationSettingsTest, HashesCostlierThanOursNeverMatch) {
    const std::string ours = StationSettings::HashPassword("secret");
    // Guards the replacements below as well: if one of these costs were absent, find would return
    // npos and replace would throw.
    ASSERT_NE(ours.find("$m=8192,t=2,p=1$"), std::string::npos) << ours;
    char cheaper[crypto_pwhash_STRBYTES];
    // 4 MiB and one pass, against 8192 KiB (8 MiB) and two passes in the station's own hash. Costs
    // below the station's are still accepted.
    ASSERT_EQ(crypto_pwhash_str(cheaper, "secret", 6, 1, size_t(4) << 20), 0);
    // Returns a copy of the station's hash with one piece of its cost text exchanged; ours itself
    // stays as it was for the next case.
    auto with = [&](const char* from, const char* to) {
        std::string s = ours;
        s.replace(s.find(from), std::strlen(from), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string stored;
        bool matches;
    } cases[] = {
        {"what the station writes", ours, true},
        {"a cheaper hash", cheaper, true},
        {"1 GiB of memory", with("m=8192", "m=1048576"), false},
        {"three passes", with("t=2", "t=3"), false},
        {"two lanes", with("p=1", "p=2"), false},
        {"a cost too large to count", with("m=8192", "m=99999999999999999999"), false},
        {"no memory cost", with("m=8192,", ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(StationSettings::WriteString("Password", "Password", c.stored), 1);
        EXPECT_EQ(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("secret"), 6), c.matches);
    }
}

TEST_F(StationSettingsTest, AutostartFileInFirstSystemFolder) {
    std::string file = m_dir.file("xdg") + "/autostart/Orvane.desktop";
    EXPECT_EQ(StationSettings::AutostartFilePath(), file);
    EXPECT_EQ(StationSettings::AutostartPresent(), 0);
    // With no entry there, deleting returns 0; it returns 1 only further down, where a file is
    // really removed.
    EXPECT_EQ(StationSettings::DeleteAutostart(), 0);

    // The path has a space, which calls for quotes in the Exec line, and a dollar sign, which is
    // expected with a backslash before it. The doubled backslash in the literal below is a single
    // one in the file.
    ASSERT_EQ(StationSettings::WriteAutostart("/opt/Orvane 1/OrvaneStation$x"), 1);
    EXPECT_EQ(StationSettings::AutostartPresent(), 1);
    std::string text = ReadFileText(file);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=\"/opt/Orvane 1/OrvaneStation\\$x\"\n"), std::string::npos) << text;
    // Nothing may remain beside the entry under the .tmp name.
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    EXPECT_EQ(StationSettings::DeleteAutostart(), 1);
    EXPECT_EQ(StationSettings::AutostartPresent(), 0);
}

TEST_F(StationSettingsTest, AutostartFolderThatCannotBeMade) {
    WriteFileText(m_dir.file("xdgfile"), "not a folder");
    // The folder list now names a regular file, below which no autostart folder can be created.
    // The writability query and the write itself must agree on that.
    setenv("XDG_CONFIG_DIRS", m_dir.file("xdgfile").c_str(), 1);
    EXPECT_EQ(StationSettings::AutostartWritable(), 0);
    EXPECT_EQ(StationSettings::WriteAutostart("/usr/bin/OrvaneStation"), 0);
    EXPECT_EQ(StationSettings::AutostartPresent(), 0);
}

TEST_F(StationSettingsTest, AutostartDefaultsToEtcXdg) {
    // Only the path is asked for here; nothing is written to the real system folder.
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(StationSettings::AutostartFilePath(), "/etc/xdg/autostart/Orvane.desktop");
}

TEST_F(StationSettingsTest, AutostartFolderIsTheUsersOwnUnlessRunByRoot) {
    const std::string home = m_dir.file("home");
    const char* oldHome = std::getenv("HOME");
    // The text is copied because setenv may make the pointer from getenv invalid. Afterwards
    // oldHome only tells whether HOME was set at all.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    struct Case {
        bool root;
        const char* configHome; // nullptr: unset
        const char* configDirs; // nullptr: unset
        std::string folder;
    };
    // An ordinary user gets the config home, root the first system folder. Relative paths are not
    // used: a relative config home falls back to .config under HOME, and for "relative:/srv/xdg"
    // the answer is /etc/xdg, not the second entry.
    const Case cases[] = {
        {false, "/srv/cfg", "/srv/xdg", "/srv/cfg/autostart"},
        {false, nullptr, "/srv/xdg", home + "/.config/autostart"},
        {false, "relative/cfg", nullptr, home + "/.config/autostart"},
        {true, "/srv/cfg", "/srv/xdg:/srv/more", "/srv/xdg/autostart"},
        {true, "/srv/cfg", nullptr, "/etc/xdg/autostart"},
        {true, "/srv/cfg", "relative:/srv/xdg", "/etc/xdg/autostart"},
    };
    for (const Case& c : cases) {
        // The plus signs turn the two lambdas into plain function pointers. Each lambda has a type
        // of its own, so the conditional would have no common type without them.
        StationSettings::SetRootCheck(c.root ? +[] { return true; } : +[] { return false; });
        c.configHome ? setenv("XDG_CONFIG_HOME", c.configHome, 1) : unsetenv("XDG_CONFIG_HOME");
        c.configDirs ? setenv("XDG_CONFIG_DIRS", c.configDirs, 1) : unsetenv("XDG_CONFIG_DIRS");
        EXPECT_EQ(c.folder, StationSettings::AutostartFolder()) << (c.root ? "root " : "user ") << c.folder;
        EXPECT_EQ(c.folder + "/Orvane.desktop", StationSettings::AutostartFilePath());
    }
    // This test changed HOME itself, so it puts back the old value, or the unset state.
    oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

// The real check, in a child process that has become an ordinary user: the entry lands in its own folder.
TEST_F(StationSettingsTest, AnOrdinaryUserWritesAndRemovesItsOwnEntry) {
    // Undoes what SetUp installed, since this test is about the effective user the process really
    // has.
    StationSettings::SetRootCheck(nullptr);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const std::string home = m_dir.file("nobody-home");
    std::filesystem::create_directories(home);
    // Root made this folder, but the child must create .config in it after it has given up root.
    std::filesystem::permissions(home, std::filesystem::perms::all);
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all); // so the user can reach its home
    // Giving up root cannot be undone, so it happens in a child, and the test process keeps its
    // rights for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit on every path. Returning would let it carry on with the remaining
    // tests as a second copy, and its exit code is all the parent learns from it.
    if (child == 0) {
        // The group has to change first: once the user id is no longer root, the process may not
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        const std::string entry = home + "/.config/autostart/Orvane.desktop";
        // Checked before anything is written, so that a wrong folder is reported as 11 and not as
        // a failed write.
        if (StationSettings::RunsAsRoot() || StationSettings::AutostartFilePath() != entry)
            _exit(11);
        if (StationSettings::WriteAutostart("/usr/bin/OrvaneStation") != 1 || !std::filesystem::exists(entry))
            _exit(12);
        if (StationSettings::AutostartPresent() != 1 || StationSettings::DeleteAutostart() != 1 ||
            std::filesystem::exists(entry))
            _exit(13);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child ended by a signal has no exit code, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10: cannot become the user, 11: wrong folder, 12: not written, "
                                         "13: not removed";
}

TEST_F(StationSettingsTest, IdleScreenIsOnUntilTurnedOff) {
    // An absent key reads as on, so the setting takes effect without ever having been written.
    EXPECT_EQ(1, StationSettings::IdleScreen());
    ASSERT_EQ(1, StationSettings::SetIdleScreen(0));
    EXPECT_EQ(0, StationSettings::IdleScreen());
    EXPECT_NE(std::string::npos, ReadFileText(ConfFile()).find("IdleScreen=0"));
}

// The access options are off until Setup turns them on, and are kept under [Option] by their names.
TEST_F(StationSettingsTest, TheScreenCodeAndSecureOnlyAreOffUntilTurnedOn) {
    struct Case {
        const char* key;
        // Function pointers let both options go through the same steps: default, on, the text in
        // the file, and off again.
        int (*get)();
        int (*set)(int);
    } cases[] = {{"ScreenCode", StationSettings::ScreenCode, StationSettings::SetScreenCode},
                 {"SecureOnly", StationSettings::SecureOnly, StationSettings::SetSecureOnly}};
    for (const Case& c : cases) {
        EXPECT_EQ(0, c.get()) << c.key;
        ASSERT_EQ(1, c.set(1));
        EXPECT_EQ(1, c.get()) << c.key;
        EXPECT_NE(std::string::npos, ReadFileText(ConfFile()).find(std::string(c.key) + "=1")) << c.key;
        // Turning it off again shows that a stored 0 replaces the 1, beyond the key merely being
        // absent.
        ASSERT_EQ(1, c.set(0));
        EXPECT_EQ(0, c.get()) << c.key;
    }
}

} // namespace
