/*
 * Feeds argument lists to ParseStationOptions and compares the fields of the StationOptions that
 * come back. Each case parses its own list, so none depends on an earlier one. A bad argument is
 * expected to come back as text in the error field, which the tests compare with empty.
 * ReportsPorts is tried on parsed options too, while StationPortsLine gets plain port numbers and
 * must return an exact text.
 */
#include "station/StationOptions.h"

#include <gtest/gtest.h>

TEST(StationOptions, SetupWordIsCaseSensitiveAndFoundAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool openSetup;
    };
    const Case cases[] = {
        {{}, false},
        {{"setup"}, true},
        {{"Setup"}, false},
        {{"SETUP"}, false},
        {{"--port", "9000", "setup"}, true},
        {{"mysetup2"}, true},
        {{"set", "up"}, false},
    };
    for (const Case& c : cases) {
        // The joined text serves only as the failure message. The parser sees the arguments apart,
        // which is why {"set", "up"} does not count while "mysetup2" does.
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(c.openSetup, ParseStationOptions(c.args).openSetup) << line;
    }
}

TEST(StationOptions, PortsAndFlags) {
    const StationOptions defaults = ParseStationOptions({});
    EXPECT_EQ(9779u, defaults.port);
    EXPECT_EQ(7025u, defaults.discoveryPort);
    EXPECT_FALSE(defaults.verbose);

    const StationOptions o = ParseStationOptions({"--port", "19779", "--discovery-port", "17025", "--verbose"});
    EXPECT_EQ(19779u, o.port);
    EXPECT_EQ(17025u, o.discoveryPort);
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.error.empty());
    EXPECT_TRUE(ParseStationOptions({"--version"}).version);
    EXPECT_TRUE(ParseStationOptions({"--fingerprint"}).fingerprint);
    EXPECT_FALSE(defaults.fingerprint);

    // In turn: no value at all, one past the largest 16-bit port, digits followed by letters, and
    // a negative number. Each must leave a message in error.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--port"}, {"--port", "65536"}, {"--port", "12ab"}, {"--discovery-port", "-1"}})
        EXPECT_FALSE(ParseStationOptions(bad).error.empty()) << bad.back();
}

TEST(StationOptions, HelpAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        bool help;
        bool error;
    };
    // Names match whole and by case: "--helpme" is not help, and "--Port" is unknown even after a
    // valid "--port". Words without a leading dash raise no error.
    const Case cases[] = {
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"setup", "--help"}, true, false},
        {{"--no-such-option"}, false, true},
        {{"-x"}, false, true},
        {{"--port", "9000", "--Port", "9001"}, false, true},
        {{"--helpme"}, false, true},
        {{"words", "setup", "are", "no", "options"}, false, false},
    };
    for (const Case& c : cases) {
        const StationOptions o = ParseStationOptions(c.args);
        // front() needs at least one argument, so an empty list must not be added to these cases.
        EXPECT_EQ(c.help, o.help) << c.args.front();
        EXPECT_EQ(c.error, !o.error.empty()) << c.args.front() << ": " << o.error;
    }
    // The usage names every option the parser knows.
    const std::string usage = StationUsage();
    for (const char* option : {"setup", "--port N", "--discovery-port N", "--verbose", "--version", "--help"})
        EXPECT_NE(std::string::npos, usage.find(option)) << option;
}

TEST(StationOptions, APortZeroOrVerboseReportsThePortsItGotInOneFixedLine) {
    struct Case {
        std::vector<std::string> args;
        bool reports;
    };
    // With port 0 the system picks the number, so it cannot be told from the arguments and has to
    // be reported.
    const Case cases[] = {
        {{}, false},
        {{"--port", "19779"}, false},
        {{"--port", "0"}, true},
        {{"--discovery-port", "0"}, true},
        {{"--port", "0", "--discovery-port", "0"}, true},
        {{"--verbose"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reports, ReportsPorts(ParseStationOptions(c.args))) << ::testing::PrintToString(c.args);
    // Tests and scripts read these lines: their text is fixed.
    EXPECT_EQ("OrvaneStation: listening on TCP port 41234, discovery on UDP port 51234",
              StationPortsLine(41234, 51234));
    // Here a discovery port of 0 stands for no discovery, unlike the 0 in the arguments above.
    EXPECT_EQ("OrvaneStation: listening on TCP port 9779, no discovery", StationPortsLine(9779, 0));
}
