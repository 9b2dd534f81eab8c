/*
 * Runs the presenter's decision code on literal input: splitting a padded server region into
 * entries, choosing link settings from a reply time, reading a command line, and building a
 * station list from reply bytes. Region and ParseArgs shape input as the code under test takes it,
 * a zero-terminated text and an argv. The station tests encode a reply, alter bytes where needed,
 * hand it to Accept with an address and read Stations. StartWithToken comes before the extended
 * replies that must echo the token; MarkIdentities comes after them, as it judges the stations
 * listed so far.
 */
#include "presenter/EmbeddedServerList.h"
#include "presenter/LinkAdaptation.h"
#include "presenter/PresenterOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string Region(const std::string& start) {
    std::string r = start;
    r.resize(embedded_servers::kRegionLength, ' ');
    return r;
}

TEST(EmbeddedServerList, ParsesRegions) {
    // Blanks count by their place: in front of an entry they are dropped ("   lead" gives "lead"),
    // before the "|" they stay ("a "). An empty piece in front of a "|" is still an entry, so
    // "next" keeps its second place.
    struct Case {
        std::string region;
        std::vector<std::string> entries;
    } cases[] = {
        {Region("10.0.0.5|proj2|"), {"10.0.0.5", "proj2"}},
        {Region(""), {}},
        {Region("a |b|"), {"a ", "b"}},
        {Region("   lead|"), {"lead"}},
        {"x|y", {"x", "y"}}, // the last entry ends at the zero byte
        {"x|", {"x"}},       // "|" followed by the zero byte
        {Region("|next|"), {"", "next"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entries, embedded_servers::Parse(c.region.c_str())) << "[" << c.region << "]";
}

TEST(EmbeddedServerList, CutsLongEntriesAndProgramAsBuiltIsEmpty) {
    // 300 letters come back as 255. The single entry shows that the rest is dropped and does not
    // turn up as an entry of its own.
    const std::string longEntry(300, 'h');
    const auto entries = embedded_servers::Parse(Region(longEntry + "|").c_str());
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(255u, entries[0].size());
    // Read looks at the region of the running program, here the test program, which has no servers
    // written into it.
    EXPECT_TRUE(embedded_servers::Read().empty());
}

TEST(LinkAdaptation, ReplyTimeTable) {
    // The rows stand on both sides of each step: 50, 100 and 400 ms still belong to the faster
    // setting, 51, 101 and 401 begin the slower one. So 100 ms gives window 6 and quality 45,
    // while 101 ms gives 4 and 35 and also sets a frame rate of 8 and the ask flag.
    struct Case {
        long long ms;
        int window, quality, rate;
        bool ask;
    } cases[] = {
        {0, 0, 0, 0, false},   {50, 0, 0, 0, false},  {51, 6, 45, 0, false}, {100, 6, 45, 0, false},
        {101, 4, 35, 8, true}, {400, 4, 35, 8, true}, {401, 2, 35, 2, true}, {5000, 2, 35, 2, true},
    };
    for (const auto& c : cases) {
        const auto d = link_adaptation::ForReplyTime(c.ms);
        EXPECT_EQ(c.window, d.sendWindow) << c.ms;
        EXPECT_EQ(c.quality, d.quality) << c.ms;
        EXPECT_EQ(c.rate, d.frameRate) << c.ms;
        EXPECT_EQ(c.ask, d.askSlowLink) << c.ms;
    }
}

TEST(LinkAdaptation, AsksForSmallerResolutionWhenWiderOrTaller) {
    EXPECT_TRUE(link_adaptation::NeedsSmallerResolution(1280, 1024, 1024, 768));
    // One dimension over is enough: the width 1024 fits into 1280, but the height 1024 does not
    // fit into 768. Equal sizes, as in the next call, need no change.
    EXPECT_TRUE(link_adaptation::NeedsSmallerResolution(1024, 1024, 1280, 768));
    EXPECT_FALSE(link_adaptation::NeedsSmallerResolution(1024, 768, 1024, 768));
    EXPECT_FALSE(link_adaptation::NeedsSmallerResolution(800, 600, 1024, 768));
}

// Builds an argv as main would get it, with the program name in front. Unlike main's, it has no
// null pointer at the end, so Parse has to go by the count.
PresenterOptions ParseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "OrvanePresenter");
    std::vector<char*> argv;
    // The pointers are taken after the insertion above, which may move the strings. They are valid
    // until this function returns, so the options the tests read afterwards must hold their own
    // copies.
    for (auto& a : args)
        argv.push_back(a.data());
    return PresenterOptions::Parse(int(argv.size()), argv.data());
}

TEST(PresenterOptions, ParsesEveryOption) {
    // Mixes "--name value" with "--name=value", since both forms are accepted. "--connect" stands
    // in front of another option to show that it takes no value and leaves "--port" to be read.
    const auto o =
        ParseArgs({"--server", "127.0.0.1", "--password=secret", "--fps", "25", "--cpu=100", "--audio=room.monitor",
                   "--connect", "--port", "9900", "--discovery-port", "7100", "--monitor", "HDMI-1"});
    ASSERT_TRUE(o.error.empty()) << o.error;
    EXPECT_EQ("127.0.0.1", o.server.value());
    EXPECT_EQ("secret", o.password.value());
    EXPECT_EQ(25, o.fps.value());
    EXPECT_EQ(100, o.cpu.value());
    EXPECT_TRUE(o.audio);
    EXPECT_EQ("room.monitor", o.audioSource);
    EXPECT_TRUE(o.connect);
    EXPECT_EQ(9900, o.port);
    EXPECT_EQ(7100, o.discoveryPort);
    EXPECT_EQ("HDMI-1", o.monitor);
}

TEST(PresenterOptions, HelpNamesEveryOptionTheParserTakes) {
    EXPECT_TRUE(ParseArgs({"--help"}).help);
    EXPECT_TRUE(ParseArgs({"-h"}).help);
    EXPECT_FALSE(ParseArgs({}).help);
    // Every option the refusal of an unknown one lists is explained by --help.
    const std::string listed = ParseArgs({"--bogus"}).error;
    // The list of options comes from the parser's own error text, so an option added there but not
    // to the usage fails here without a change to this test.
    const std::string usage = PresenterOptions::Usage();
    int options = 0;
    // Searching on from at + 2 steps over the dashes just found. The name ends at a blank, "=",
    // "[" or ")", which cuts off a value or bracket that follows it in the message.
    for (size_t at = listed.find("--"); at != std::string::npos; at = listed.find("--", at + 2)) {
        const size_t end = listed.find_first_of(" =[)", at);
        const std::string option = listed.substr(at, end - at);
        if (option == "--bogus")
            continue;
        ++options;
        EXPECT_NE(std::string::npos, usage.find("  " + option)) << option;
    }
    // Without a lower bound the loop would pass on a message that lists nothing at all.
    EXPECT_GE(options, 15);
}

TEST(PresenterOptions, HelpAndTheCaptureWordsOfBothSystems) {
    EXPECT_TRUE(ParseArgs({"--help"}).help);
    EXPECT_TRUE(ParseArgs({"-h"}).help);
    EXPECT_FALSE(ParseArgs({}).help);
#ifdef _WIN32
    // The words depend on the platform the test is built for. Each of its own must be accepted and
    // come back unchanged from CaptureBackendName; those of the other platform must give an error
    // instead of being silently ignored.
    const char* ours[] = {"dxgi", "gdi"};
    const char* theirs[] = {"x11", "portal"};
#else
    const char* ours[] = {"x11", "portal"};
    const char* theirs[] = {"dxgi", "gdi"};
#endif
    for (const char* word : ours) {
        const auto o = ParseArgs({"--capture", word});
        // Has to stop the test when no backend was set, because the next line dereferences the
        // optional.
        ASSERT_TRUE(o.capture) << word;
        EXPECT_STREQ(CaptureBackendName(*o.capture), word);
    }
    for (const char* word : theirs)
        EXPECT_FALSE(ParseArgs({"--capture", word}).error.empty()) << "another system's backend: " << word;
    // The help names every option the parser takes.
    const std::string usage = PresenterOptions::Usage();
    // The name must be followed by a blank or "[", so a longer option that begins with the same
    // letters cannot stand in for it.
    for (const char* option : {"--server", "--password", "--code", "--name", "--fps", "--cpu", "--audio", "--monitor",
                               "--capture", "--connect", "--plain", "--port", "--discovery-port", "--find",
                               "--list-servers", "--verbose", "--version", "--help"})
        EXPECT_TRUE(usage.find("  " + std::string(option) + " ") != std::string::npos ||
                    usage.find("  " + std::string(option) + "[") != std::string::npos)
            << option;
}

TEST(PresenterOptions, MonitorNameInEitherFormAndAllMonitorsWithout) {
    EXPECT_EQ("DP-2", ParseArgs({"--monitor=DP-2"}).monitor);
    EXPECT_EQ("LEFT SIDE", ParseArgs({"--monitor", "LEFT SIDE"}).monitor); // names may hold spaces
    EXPECT_EQ("", ParseArgs({}).monitor);
}

TEST(PresenterOptions, RejectsValuesTheSheetDoesNotOffer) {
    // The frame rates 7, 50 and 61 are refused although they are plain numbers, because the rate
    // comes from a fixed set; 25, 30 and 60 are accepted in this file. Port 70000 lies above
    // 65535, the largest a port can be.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--fps", "7"},
                                                                 {"--fps", "50"},
                                                                 {"--fps", "61"},
                                                                 {"--cpu", "55"},
                                                                 {"--port", "0"},
                                                                 {"--port", "70000"},
                                                                 {"--server"},
                                                                 {"--bogus"},
                                                                 {"--monitor"},
                                                                 {"--monitor="},
                                                                 {"--monitor", ""}})
        EXPECT_FALSE(ParseArgs(bad).error.empty()) << bad[0];
    // A password that is too long is not an error like the values above: 40 characters are cut to
    // the first 32.
    EXPECT_EQ(32u, ParseArgs({"--password", std::string(40, 'p')}).password->size());
    // The fallback 0 makes a refused rate show up as a failed comparison.
    for (const int rate : {30, 60})
        EXPECT_EQ(rate, ParseArgs({"--fps", std::to_string(rate)}).fps.value_or(0)) << rate;
}

} // namespace

#include "common/client/StationPins.h"
#include "presenter/StationFinder.h"
#include "tests/support/TestSupport.h"

#include <vector>

namespace {

TEST(StationFinder, ListsEachWellFormedReplyOnce) {
    const discovery::DiscoveryReply r{
        .width = 1024, .height = 768, .busy = 1, .needPassword = 1, .description = "Room 7"};
    const auto bytes = discovery::EncodeReply(r);
    StationFinder finder;
    finder.Accept("10.0.0.9", bytes.data(), bytes.size());
    finder.Accept("10.0.0.9", bytes.data(), bytes.size());      // the same station answering twice
    // The malformed replies come from addresses of their own. Were one accepted, it would add a
    // station and not pass for another duplicate of 10.0.0.9.
    finder.Accept("10.0.0.10", bytes.data(), bytes.size() - 1); // short
    auto wrongTag = bytes;
    wrongTag[0] = 'i';
    finder.Accept("10.0.0.11", wrongTag.data(), wrongTag.size()); // not "I"
    ASSERT_EQ(1u, finder.Stations().size());
    EXPECT_EQ("10.0.0.9  Room 7  1024x768  Busy  password  (older station, not checked)",
              StationFinder::Describe(finder.Stations()[0]));
}

// Only an extended reply with this search's token counts as this system's station; it replaces an older-form reply
// from its address (which anyone could have forged), and nothing that does not echo the token does.
TEST(StationFinder, OnlyTheEchoedTokenMakesAStationOfThisSystem) {
    const discovery::DiscoveryReply r{
        .width = 1920, .height = 1080, .busy = 0, .needPassword = 0, .description = "Hall"};
    const auto older = discovery::EncodeReply(r);
    discovery::Token token{};
    token.fill(0x5a);
    discovery::Token other = token;
    // The two tokens differ in one bit of byte 15, so a comparison that stops before that byte
    // would take the guess for the echo.
    other[15] ^= 1;
    const KeyHash key{9, 8, 7};
    const auto echoed = discovery::EncodeExtendedReply(older, token, &key);
    const auto guessed = discovery::EncodeExtendedReply(older, other, &key);
    auto padded = echoed;
    padded[discovery::kExtendedFlagsOffset + 1] = 1; // the padding after the flags must be zero
    auto keyless = discovery::EncodeExtendedReply(older, token, nullptr);
    auto strayKey = keyless;
    strayKey[discovery::kExtendedKeyOffset] = 1; // key bytes without the key flag
    // listed is the number of stations expected at the end, echoedListed and identity describe the
    // first of them. Each case uses one address, so a second accepted reply replaces the entry
    // instead of adding one.
    struct Case {
        const char* what;
        std::vector<discovery::ExtendedBytes> replies;
        bool olderFirst;
        size_t listed;
        bool echoedListed;
        StationFinder::Identity identity;
    } cases[] = {
        {"the echoed token", {echoed}, false, 1, true, StationFinder::Identity::New},
        {"an older form first, then the echoed one", {echoed}, true, 1, true, StationFinder::Identity::New},
        {"a guessed token", {guessed}, false, 0, false, StationFinder::Identity::NotChecked},
        {"a guessed token after an older form", {guessed}, true, 1, false, StationFinder::Identity::NotChecked},
        {"padding that is not zero", {padded}, false, 0, false, StationFinder::Identity::NotChecked},
        {"a station without a key", {keyless}, false, 1, true, StationFinder::Identity::NoKey},
        {"key bytes without the key flag", {strayKey}, false, 0, false, StationFinder::Identity::NotChecked},
    };
    for (const auto& c : cases) {
        StationFinder finder;
        finder.StartWithToken(token);
        if (c.olderFirst)
            finder.Accept("10.0.0.2", older.data(), older.size());
        for (const auto& reply : c.replies)
            finder.Accept("10.0.0.2", reply.data(), reply.size());
        // An older form after this system's reply changes nothing either.
        finder.Accept("10.0.0.2", older.data(), older.size());
        // Here the extended reply was refused and the older form sent last is the one that counts.
        // It is listed as not echoed, so the refused reply left neither an entry nor a mark
        // behind.
        if (!c.olderFirst && c.listed == 0) {
            EXPECT_EQ(1u, finder.Stations().size()) << c.what << ": the older form after it is listed";
            EXPECT_FALSE(finder.Stations()[0].echoed) << c.what;
            continue;
        }
        ASSERT_EQ(c.listed, finder.Stations().size()) << c.what;
        EXPECT_EQ(c.echoedListed, finder.Stations()[0].echoed) << c.what;
        EXPECT_EQ(c.identity, finder.Stations()[0].identity) << c.what;
    }
}

TEST(StationFinder, MarksEachKeyAgainstThePinOfItsAddress) {
    testsupport::TempDir folder;
    const StationPins pins(folder.path());
    // Key a is pinned for the first two addresses. Station 1 answers with a, station 2 with b, and
    // station 3 also with b but has no pin, so the same key is Differs for one address and New for
    // the other.
    const KeyHash a{1}, b{2};
    ASSERT_TRUE(pins.Pin("10.0.0.1:9779", a));
    ASSERT_TRUE(pins.Pin("10.0.0.2:9779", a));
    const discovery::DiscoveryReply r{.width = 800, .height = 600, .busy = 0, .needPassword = 0, .description = ""};
    discovery::Token token{};
    StationFinder finder;
    finder.StartWithToken(token);
    const auto asPinned = discovery::EncodeExtendedReply(discovery::EncodeReply(r), token, &a);
    const auto differs = discovery::EncodeExtendedReply(discovery::EncodeReply(r), token, &b);
    finder.Accept("10.0.0.1", asPinned.data(), asPinned.size());
    finder.Accept("10.0.0.2", differs.data(), differs.size());
    finder.Accept("10.0.0.3", differs.data(), differs.size());
    finder.MarkIdentities(pins, 9779);
    // Marked, and ordered for choosing: as pinned, new, differs.
    ASSERT_EQ(3u, finder.Stations().size());
    const std::vector<std::pair<std::string, StationFinder::Identity>> expected = {
        {"10.0.0.1", StationFinder::Identity::AsPinned},
        {"10.0.0.3", StationFinder::Identity::New},
        {"10.0.0.2", StationFinder::Identity::Differs}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, finder.Stations()[i].address) << i;
        EXPECT_EQ(expected[i].second, finder.Stations()[i].identity) << i;
    }
    EXPECT_EQ("10.0.0.2    800x600  Free  IDENTITY DIFFERS", StationFinder::Describe(finder.Stations()[2]));
    // A station that accepts only encrypted connections says so, and the listing shows it.
    const auto secure = discovery::EncodeExtendedReply(discovery::EncodeReply(r), token, &a, true);
    // A station accepted after MarkIdentities goes to the end of the list and starts as New; it
    // takes part in the ordering at the next marking.
    finder.Accept("10.0.0.4", secure.data(), secure.size());
    ASSERT_EQ(4u, finder.Stations().size());
    EXPECT_TRUE(finder.Stations()[3].secureOnly);
    EXPECT_EQ("10.0.0.4    800x600  Free  encrypted only  new identity", StationFinder::Describe(finder.Stations()[3]));
    // Under another port the same addresses were never pinned: all new, and the order stays.
    finder.MarkIdentities(pins, 9780);
    // Pins are looked up by address and port together. The second marking replaces the first, so
    // station 2 loses its Differs as well.
    for (const auto& f : finder.Stations())
        EXPECT_EQ(StationFinder::Identity::New, f.identity) << f.address;
    EXPECT_EQ("10.0.0.1", finder.Stations()[0].address);
}

} // namespace
