// The man pages and the user manual name every command-line option the programs take: the presenter's own
// list of options (printed with an unusable argument) is the reference, so a new option without its
// documentation fails.
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

using testsupport::ReadFileText;

namespace {

// Every "--word" in a text, without a value or "=".
std::set<std::string> Options(const std::string& text) {
    std::set<std::string> found;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// roff writes a minus as "\-".
std::string Unescaped(std::string roff) {
    for (size_t at; (at = roff.find("\\-")) != std::string::npos;)
        roff.erase(at, 1);
    return roff;
}

TEST(ProgramDocumentation, EveryPresenterOptionIsInItsManPageAndTheManual) {
    std::string usage;
    testsupport::RunCommand("'" + testsupport::BinPath("OrvanePresenter") + "' --no-such-option 2>&1", &usage);
    const std::string list = usage.substr(std::min(usage.size(), usage.find("(options:")));
    const std::set<std::string> options = Options(list);
    ASSERT_GE(options.size(), 10u) << usage;
    const std::string man = Unescaped(ReadFileText(testsupport::SourcePath("packaging/man/OrvanePresenter.1")));
    const std::string manual = ReadFileText(testsupport::SourcePath("docs/manual/user-manual.md"));
    for (const std::string& option : options) {
        EXPECT_TRUE(man.find(option) != std::string::npos) << option << " is not in OrvanePresenter.1";
        EXPECT_TRUE(manual.find("`" + option) != std::string::npos) << option << " is not in the manual's table";
    }
}

TEST(ProgramDocumentation, StationOptionsAreInItsManPageAndTheManual) {
    const std::string man = Unescaped(ReadFileText(testsupport::SourcePath("packaging/man/OrvaneStation.1")));
    const std::string manual = ReadFileText(testsupport::SourcePath("docs/manual/user-manual.md"));
    // The station's options as its parser's header lists them in its command-line line.
    const std::string header = ReadFileText(testsupport::SourcePath("station/StationOptions.h"));
    const size_t line = header.find("command line:");
    ASSERT_NE(std::string::npos, line);
    const std::string synopsis = header.substr(line, header.find('\n', line) - line);
    const std::set<std::string> options = Options(synopsis);
    ASSERT_GE(options.size(), 4u) << synopsis;
    for (const std::string& option : options) {
        EXPECT_TRUE(man.find(option) != std::string::npos) << option << " is not in OrvaneStation.1";
        EXPECT_TRUE(manual.find("`" + option) != std::string::npos) << option << " is not in the manual's table";
    }
    EXPECT_NE(std::string::npos, man.find(".B setup"));
    EXPECT_NE(std::string::npos, manual.find("| `setup` |"));

    // What the program itself prints for --help names the same options, no more and no fewer.
    std::string usage;
    ASSERT_EQ(0, testsupport::RunCommand("'" + testsupport::BinPath("OrvaneStation") + "' --help", &usage));
    EXPECT_EQ(options, Options(usage)) << usage;
    EXPECT_NE(std::string::npos, usage.find("  setup ")) << usage;
}

} // namespace
