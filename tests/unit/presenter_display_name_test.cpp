// The name a presenter announces: its user's full name, else the short host name, else the login name.
#include "presenter/PresenterDisplayName.h"

#include "common/net/Capabilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PresenterDisplayName, FullNameThenHostThenLogin) {
    struct Case {
        const char* what;
        std::string gecos, host, login, name;
    };
    // The full name is the part of gecos before its first comma, trimmed before it is judged, so "
    // ,,," falls through to the host name just as a missing one does.
    const Case cases[] = {
        {"the full name, without the office and phone fields", "Ada Lovelace,Room 4,555-1234", "pc12.lab", "ada",
         "Ada Lovelace"},
        {"no full name: the host name up to its first dot", "", "pc12.lab.example", "ada", "pc12"},
        {"a full name of blanks and separators counts as none", "  ,,,", "pc12", "ada", "pc12"},
        {"neither: the login name", "", "", "ada", "ada"},
        {"blanks around the full name go", "  Ada  ", "pc12", "ada", "Ada"},
        {"control characters and broken bytes are left out", "Ad\ta\xff", "pc12", "ada", "Ada"},
        {"nothing at all", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PresenterDisplayNameFrom(c.gecos, c.host, c.login), c.name);
    }
    // A name over the wire limit is cut to exactly that limit instead of being refused.
    EXPECT_EQ(PresenterDisplayNameFrom(std::string(100, 'n'), "", "").size(), wire::kDisplayNameMaxBytes);
}

TEST(PresenterDisplayName, ThisMachineGivesAnAnnounceableName) {
    // Reads the real account and host of the machine the test runs on, so it can check properties
    // only: not empty, and accepted by the wire's own rule.
    const std::string name = PresenterDisplayName();
    EXPECT_FALSE(name.empty()) << "every machine has a host name";
    EXPECT_TRUE(wire::IsValidDisplayName(name));
}

} // namespace
