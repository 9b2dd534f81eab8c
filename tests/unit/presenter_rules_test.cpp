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
    const std::string longEntry(300, 'h');
    const auto entries = embedded_servers::Parse(Region(longEntry + "|").c_str());
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(255u, entries[0].size());
    EXPECT_TRUE(embedded_servers::Read().empty());
}

TEST(LinkAdaptation, ReplyTimeTable) {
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
    EXPECT_TRUE(link_adaptation::NeedsSmallerResolution(1024, 1024, 1280, 768));
    EXPECT_FALSE(link_adaptation::NeedsSmallerResolution(1024, 768, 1024, 768));
    EXPECT_FALSE(link_adaptation::NeedsSmallerResolution(800, 600, 1024, 768));
}

PresenterOptions ParseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "OrvanePresenter");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return PresenterOptions::Parse(int(argv.size()), argv.data());
}

TEST(PresenterOptions, ParsesEveryOption) {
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

TEST(PresenterOptions, HelpAndTheCaptureWordsOfBothSystems) {
    EXPECT_TRUE(ParseArgs({"--help"}).help);
    EXPECT_TRUE(ParseArgs({"-h"}).help);
    EXPECT_FALSE(ParseArgs({}).help);
#ifdef _WIN32
    const char* ours[] = {"dxgi", "gdi"};
    const char* theirs[] = {"x11", "portal"};
#else
    const char* ours[] = {"x11", "portal"};
    const char* theirs[] = {"dxgi", "gdi"};
#endif
    for (const char* word : ours) {
        const auto o = ParseArgs({"--capture", word});
        ASSERT_TRUE(o.capture) << word;
        EXPECT_STREQ(CaptureBackendName(*o.capture), word);
    }
    for (const char* word : theirs)
        EXPECT_FALSE(ParseArgs({"--capture", word}).error.empty()) << "another system's backend: " << word;
    // The help names every option the parser takes.
    const std::string usage = PresenterOptions::Usage();
    for (const char* option :
         {"--server", "--password", "--fps", "--cpu", "--audio", "--monitor", "--capture", "--connect", "--plain",
          "--port", "--discovery-port", "--find", "--list-servers", "--verbose", "--version", "--help"})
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
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--fps", "7"},
                                                                 {"--cpu", "55"},
                                                                 {"--port", "0"},
                                                                 {"--port", "70000"},
                                                                 {"--server"},
                                                                 {"--bogus"},
                                                                 {"--monitor"},
                                                                 {"--monitor="},
                                                                 {"--monitor", ""}})
        EXPECT_FALSE(ParseArgs(bad).error.empty()) << bad[0];
    EXPECT_EQ(32u, ParseArgs({"--password", std::string(40, 'p')}).password->size());
}

} // namespace

#include "presenter/StationFinder.h"

namespace {

TEST(StationFinder, ListsEachWellFormedReplyOnce) {
    const discovery::DiscoveryReply r{
        .width = 1024, .height = 768, .busy = 1, .needPassword = 1, .description = "Room 7"};
    const auto bytes = discovery::EncodeReply(r);
    StationFinder finder;
    finder.Accept("10.0.0.9", bytes.data(), bytes.size());
    finder.Accept("10.0.0.9", bytes.data(), bytes.size());      // the same station answering twice
    finder.Accept("10.0.0.10", bytes.data(), bytes.size() - 1); // short
    auto wrongTag = bytes;
    wrongTag[0] = 'i';
    finder.Accept("10.0.0.11", wrongTag.data(), wrongTag.size()); // not "I"
    ASSERT_EQ(1u, finder.Stations().size());
    EXPECT_EQ("10.0.0.9  Room 7  1024x768  Busy  password", StationFinder::Describe(finder.Stations()[0]));
}

} // namespace
