// The access exchange's messages and inputs: the station's stored argon2id string gives the same value a presenter
// makes from the typed password and the salt, shares parse only in their exact form, and both sides' PRS differ
// with any part of the secret.

#include "common/net/PakeMessages.h"
#include "station/AccessSecret.h"
#include "station/StationSettings.h"

#include <gtest/gtest.h>

namespace {

// The salt comes out of the stored string and goes into the presenter's computation, so the order
// of the calls matters. The arrays start zeroed and would compare equal if neither call filled
// them, hence the ASSERTs.
TEST(AccessMessages, TheStoredHashYieldsTheValueThePresenterMakesFromThePassword) {
    for (const std::string& password : {std::string("SENT"), std::string("correct horse"), std::string(32, 'x')}) {
        const std::string stored = StationSettings::HashPassword(password);
        std::array<uint8_t, wire::kAccessSaltBytes> salt{};
        std::array<uint8_t, wire::kPasswordValueBytes> stationValue{}, presenterValue{}, wrongValue{};
        ASSERT_TRUE(AccessSecret::ValueOfStoredHash(stored, &salt, &stationValue)) << stored;
        ASSERT_TRUE(wire::PasswordValue(password, salt, &presenterValue));
        EXPECT_EQ(stationValue, presenterValue) << password;
        // The salt stays the same, so the difference can come only from the password.
        ASSERT_TRUE(wire::PasswordValue(password + "!", salt, &wrongValue));
        EXPECT_NE(stationValue, wrongValue) << password;
    }
}

TEST(AccessMessages, OnlyHashesOfTheExchangesParametersGiveAValue) {
    std::array<uint8_t, wire::kAccessSaltBytes> salt{};
    std::array<uint8_t, wire::kPasswordValueBytes> value{};
    const std::string good = StationSettings::HashPassword("pw");
    // The last '$' separates the salt from the hash; the truncated case below cuts just behind it.
    const size_t dollar = good.rfind('$');
    const char* cases[] = {
        "",
        "plain text password",
        "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g",
        "$argon2i$v=19$m=8192,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g",
        "$argon2id$v=19$m=8192,t=2,p=1$c2hvcnQ$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g",
        "$argon2id$v=19$m=8192,t=2,p=1$c29tZXNhbHRzb21lc2FsdA",
    };
    for (const char* c : cases)
        EXPECT_FALSE(AccessSecret::ValueOfStoredHash(c, &salt, &value)) << c;
    // Keeps the '$' and four characters of the hash, so everything before the hash is still
    // intact.
    EXPECT_FALSE(AccessSecret::ValueOfStoredHash(good.substr(0, dollar + 5), &salt, &value));
    // The uncut string must pass, which shows that the refusal above is due to the cut.
    EXPECT_TRUE(AccessSecret::ValueOfStoredHash(good, &salt, &value));
}

TEST(AccessMessages, SharesParseOnlyInTheirExactForm) {
    cpace::Party station;
    wire::AccessOffer offer;
    offer.needs = wire::kNeedsPassword | wire::kNeedsScreenCode;
    // A non-zero fill makes the salt comparison below fail if the parser leaves zeros there.
    offer.salt.fill(0xab);
    ASSERT_TRUE(station.Start(cpace::Party::Role::kInitiator, wire::AccessPrs({}, "1234"), wire::AccessChannelId(),
                              cpace::Bytes(32, 1), wire::BuildOfferAd(offer)));
    const cpace::Bytes share = station.OwnMessage();
    cpace::Point y{};
    wire::AccessOffer parsed;
    // Fatal on failure, because the checks below read parsed and the reply is built from y.
    ASSERT_TRUE(wire::ParseAccessShare(share.data(), share.size(), &y, &parsed));
    EXPECT_EQ(parsed.needs, offer.needs);
    EXPECT_EQ(parsed.salt, offer.salt);
    struct Case {
        const char* name;
        cpace::Bytes bytes;
    };
    // Each variant starts as a copy of the valid share and gets one change, so a refusal points at
    // that change.
    cpace::Bytes unknownNeed = share, otherVersion = share, longer = share, shorter = share;
    // Offsets count back from the end of the share: the version byte is at size - 18, the needs
    // byte at size - 17, and 16 bytes follow. 0x04 is a bit outside the needs that the parser
    // accepts.
    unknownNeed[share.size() - 17] = 0x04;
    otherVersion[share.size() - 18] = 2;
    longer.push_back(0);
    shorter.pop_back();
    const Case bad[] = {{"unknown need", unknownNeed},
                        {"other version", otherVersion},
                        {"a byte more", longer},
                        {"a byte less", shorter},
                        {"empty", {}},
                        {"oversized", cpace::Bytes(65, 0)}};
    // For the empty case data() may be null, so the parser has to check the size before it reads.
    for (const Case& c : bad)
        EXPECT_FALSE(wire::ParseAccessShare(c.bytes.data(), c.bytes.size(), &y, &parsed)) << c.name;
    // The presenter's share carries only the version byte; the station's share is not one.
    const cpace::Bytes reply = cpace::Message(y, wire::ReplyAd());
    EXPECT_TRUE(wire::ParseReplyShare(reply.data(), reply.size(), &y));
    EXPECT_FALSE(wire::ParseReplyShare(share.data(), share.size(), &y));
}

// Each check changes one input against the same base, including leaving the value or the code
// empty.
TEST(AccessMessages, ThePrsChangesWithEveryPartOfTheSecret) {
    // Parentheses matter here: 32 bytes of the same value, where braces would give a list of two
    // bytes.
    const cpace::Bytes value(32, 9), other(32, 8);
    const cpace::Bytes base = wire::AccessPrs(value, "0420");
    EXPECT_NE(base, wire::AccessPrs(other, "0420"));
    EXPECT_NE(base, wire::AccessPrs(value, "0421"));
    EXPECT_NE(base, wire::AccessPrs(value, ""));
    EXPECT_NE(base, wire::AccessPrs({}, "0420"));
    // The fields are length-prefixed: moving a byte from the value into the code is another PRS.
    EXPECT_NE(wire::AccessPrs(cpace::Bytes{'1'}, "2"), wire::AccessPrs({}, "12"));
}

} // namespace
