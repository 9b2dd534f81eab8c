// A page's screen code and password, checked together as one try: the code field matches the shown code exactly
// (no prefix, no trailing bytes, never an empty code), and the password is checked whether or not the code was
// right, so the time a try takes does not tell which of the two was wrong.
#include "common/net/BrowserProtocol.h"
#include "station/BrowserCodeCheck.h"

#include <gtest/gtest.h>
#include <string>

namespace {

browsercode::CodeField Field(const std::string& typed) {
    const std::vector<uint8_t> bytes = wire::BuildScreenCodeField(typed);
    browsercode::CodeField field{};
    std::copy(bytes.begin(), bytes.end(), field.begin());
    return field;
}

TEST(BrowserCodeCheck, TheFieldMatchesTheShownCodeExactly) {
    struct Case {
        std::string typed;
        std::string shown;
        bool matches;
    };
    const Case cases[] = {
        {"0427", "0427", true},
        {"0428", "0427", false},
        {"427", "0427", false},   // a prefix is not the code
        {"04270", "0427", false}, // nor the code with more after it
        {"", "0427", false},
        {"", "", false}, // a station showing no code admits nobody by code
        {"0427", "", false},
        {"0427" + std::string(12, 'x'), "0427" + std::string(12, 'x'), true}, // the whole 16 bytes count
        {"\xd9\xa0\xd9\xa4\xd9\xa2\xd9\xa7", "0427", false},                  // Arabic-Indic digits are other bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.matches, browsercode::CodeMatches(Field(c.typed), c.shown)) << c.typed << " / " << c.shown;

    browsercode::CodeField junk{};
    junk.fill(0xff);
    EXPECT_FALSE(browsercode::CodeMatches(junk, "0427"));
    EXPECT_FALSE(browsercode::CodeMatches(Field("0427"), std::string(17, '0'))) << "longer than the field";
}

TEST(BrowserCodeCheck, TheFieldIsCutAtACharactersEndAndPadded) {
    const std::vector<uint8_t> cut = wire::BuildScreenCodeField(std::string(15, 'a') + "\xc3\xa9");
    ASSERT_EQ(wire::kScreenCodeFieldSize, cut.size());
    EXPECT_EQ(0, cut[15]) << "the two-byte character does not fit and is left out whole";
    EXPECT_EQ(std::vector<uint8_t>(16, 0), wire::BuildScreenCodeField(""));
}

TEST(BrowserCodeCheck, TheProofNeedsBothAndAlwaysChecksThePassword) {
    struct Case {
        std::string typed;
        bool passwordRight;
        bool accepted;
    };
    const Case cases[] = {
        {"0427", true, true},
        {"0427", false, false},
        {"9999", true, false},
        {"9999", false, false},
    };
    browsercode::PasswordField password{};
    password[0] = 'p';
    for (const Case& c : cases) {
        int checks = 0;
        auto checkPassword = [&](const uint8_t* field, size_t length) {
            ++checks;
            EXPECT_EQ(wire::kPasswordFieldSize, length);
            EXPECT_EQ('p', field[0]);
            return c.passwordRight;
        };
        EXPECT_EQ(c.accepted, browsercode::MakeProof(Field(c.typed), password, "0427", checkPassword)())
            << c.typed << " " << c.passwordRight;
        EXPECT_EQ(1, checks) << "the password is checked once, whatever the code";
    }
    // No password asked for: the code alone decides.
    EXPECT_TRUE(browsercode::MakeProof(Field("0427"), {}, "0427", {})());
    EXPECT_FALSE(browsercode::MakeProof(Field("0426"), {}, "0427", {})());
}

} // namespace
