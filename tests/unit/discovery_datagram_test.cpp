/*
 * Pins the byte layout of the discovery query and reply, plain and extended, by encoding known
 * values and checking them at fixed offsets. The same bytes then go back through the parsers,
 * along with cut, oversized and mistagged ones, to show what is refused and what is read as zero.
 * The extended reply is built from an already encoded plain one, so the offsets of the first tests
 * hold inside it too.
 */
#include "common/net/DiscoveryDatagram.h"
#include "common/net/DiscoveryReplyCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

TEST(DiscoveryDatagram, QueryIsTheSingleByteQ) {
    auto q = discovery::EncodeQuery();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], 0x51);

    // The first byte alone decides, and its case counts: anything may follow a Q, but a Q in
    // second place is no query.
    struct Case {
        std::vector<uint8_t> bytes;
        bool query;
    } cases[] = {
        {{'Q'}, true}, {{'Q', 'x', 0, 7}, true}, {{'q'}, false}, {{'I'}, false}, {{0, 'Q'}, false}, {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(discovery::IsQuery(c.bytes.data(), c.bytes.size()), c.query) << c.bytes.size();
    // A null pointer is refused even when the length claims a byte.
    EXPECT_FALSE(discovery::IsQuery(nullptr, 1));
}

TEST(DiscoveryDatagram, ReplyExactBytes) {
    const discovery::DiscoveryReply r{
        .width = 1920, .height = 1080, .busy = 3, .needPassword = 1, .description = "Hall"};
    discovery::ReplyBytes b = discovery::EncodeReply(r);

    const uint8_t head[] = {
        0x49, 0x00, 0x00, 0x00, // tag "I", three zero bytes
        0x80, 0x07, 0x00, 0x00, // width 1920
        0x38, 0x04, 0x00, 0x00, // height 1080
        0x03, 0x00, 0x00, 0x00, // busy 3
        0x01, 0x00, 0x00, 0x00, // need password 1
        'H',  'a',  'l',  'l',  // description ...
        0x00,                   // ... and its terminator
    };
    // 20 bytes of tag and numbers plus a 256-byte description field. Numbers go low byte first:
    // 1920 is 0x0780, sent as 80 07 00 00.
    ASSERT_EQ(b.size(), 276u);
    for (size_t i = 0; i < sizeof head; ++i)
        EXPECT_EQ(b[i], head[i]) << "offset " << i;
    for (size_t i = sizeof head; i < b.size(); ++i)
        ASSERT_EQ(b[i], 0) << "offset " << i;

    // Patches the four bytes at offset 12 of an encoded reply, so the rest need not be encoded
    // again. Minus one fills them with 0xFF, and byte 16, the next field, must keep its 1.
    discovery::SetReplyBusy(b, -1);
    EXPECT_EQ(b[12], 0xFF);
    EXPECT_EQ(b[15], 0xFF);
    EXPECT_EQ(b[16], 0x01);
}

TEST(DiscoveryDatagram, LongDescriptionKeeps255BytesAndTheTerminator) {
    discovery::DiscoveryReply r;
    r.description = std::string(300, 'd');
    discovery::ReplyBytes b = discovery::EncodeReply(r);
    // The description starts at offset 20, so its 255 kept bytes end at 274 and the terminator
    // takes 275, the last byte.
    for (size_t i = 20; i < 275; ++i)
        ASSERT_EQ(b[i], 'd') << i;
    EXPECT_EQ(b[275], 0);

    discovery::DiscoveryReply back;
    ASSERT_TRUE(discovery::ParseReply(b.data(), b.size(), &back));
    EXPECT_EQ(back.description, std::string(255, 'd'));
}

TEST(DiscoveryDatagram, ParseRoundTripAndBadReplies) {
    discovery::DiscoveryReply r{1024, 768, 1, 0, "Room 4"};
    discovery::ReplyBytes b = discovery::EncodeReply(r);
    discovery::DiscoveryReply back;
    ASSERT_TRUE(discovery::ParseReply(b.data(), b.size(), &back));
    EXPECT_EQ(back.width, 1024);
    EXPECT_EQ(back.height, 768);
    EXPECT_EQ(back.busy, 1);
    EXPECT_EQ(back.needPassword, 0);
    EXPECT_EQ(back.description, "Room 4");

    // Not a reply: empty, another tag.
    EXPECT_FALSE(discovery::ParseReply(b.data(), 0, &back));
    uint8_t other[276] = {'i'};
    EXPECT_FALSE(discovery::ParseReply(other, sizeof other, &back));

    // A short reply reads its missing fields as zero.
    ASSERT_TRUE(discovery::ParseReply(b.data(), 6, &back));
    EXPECT_EQ(back.width, 1024 & 0xFFFF);
    EXPECT_EQ(back.height, 0);
    EXPECT_EQ(back.description, "");

    // A description field without any terminator stops at the end of its field.
    std::vector<uint8_t> full(4096, 'z');
    full[0] = 'I';
    // A datagram longer than a reply is still accepted, and what follows the description field is
    // ignored.
    ASSERT_TRUE(discovery::ParseReply(full.data(), full.size(), &back));
    // One more than the encoder ever writes, because here all 256 bytes of the field are text.
    EXPECT_EQ(back.description, std::string(256, 'z'));
}

} // namespace

namespace {

// The extended query is a query to an older station too, and exactly as long as the extended reply; the extended
// reply is the 276-byte reply as it is, then the magic, the token, the flags and the key hash.
TEST(DiscoveryDatagram, ExtendedQueryAndReplyBytes) {
    discovery::Token token{};
    // Each byte differs from its neighbours, so a token copied to the wrong offset or in the wrong
    // order would not compare equal.
    for (size_t i = 0; i < token.size(); ++i)
        token[i] = uint8_t(0xa0 + i);
    const auto q = discovery::EncodeExtendedQuery(token);
    ASSERT_EQ(discovery::kExtendedSize, q.size());
    EXPECT_TRUE(discovery::IsQuery(q.data(), q.size()));
    EXPECT_EQ(std::string("QOVX1"), std::string(q.begin(), q.begin() + 5));
    EXPECT_TRUE(std::equal(token.begin(), token.end(), q.begin() + 5));
    // Five bytes of magic and sixteen of token end at 21; the rest is zero padding.
    EXPECT_TRUE(std::all_of(q.begin() + 21, q.end(), [](uint8_t b) { return b == 0; }));
    discovery::Token back{};
    EXPECT_TRUE(discovery::ParseExtendedQuery(q.data(), q.size(), &back));
    EXPECT_EQ(token, back);
    EXPECT_FALSE(discovery::ParseExtendedQuery(q.data(), q.size() - 1, &back)) << "one byte short";
    auto otherMagic = q;
    otherMagic[4] = '2';
    EXPECT_FALSE(discovery::ParseExtendedQuery(otherMagic.data(), otherMagic.size(), &back));
    // A lone Q is a valid plain query but has no token to return, so the extended parser turns it
    // down.
    const uint8_t one = 'Q';
    EXPECT_FALSE(discovery::ParseExtendedQuery(&one, 1, &back));

    const discovery::DiscoveryReply r{.width = 640, .height = 480, .busy = 1, .needPassword = 0, .description = "Lab"};
    const auto plain = discovery::EncodeReply(r);
    const discovery::StationKeyHash key{0xde, 0xad};
    const auto reply = discovery::EncodeExtendedReply(plain, token, &key);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), reply.begin())) << "the older reply comes first, unchanged";
    // The added part is laid out as magic at 276, token at 280, four flag bytes at 296 and the key
    // hash from 300.
    EXPECT_EQ(std::string("OVX1"), std::string(reply.begin() + 276, reply.begin() + 280));
    EXPECT_TRUE(std::equal(token.begin(), token.end(), reply.begin() + 280));
    EXPECT_EQ(discovery::kFlagHasKey, reply[296]);
    EXPECT_EQ(0, reply[297] | reply[298] | reply[299]);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), reply.begin() + 300));
    // Without a key the flag is clear and the hash field is zeros, so the flag is what tells a
    // reader whether a hash is present.
    const auto keyless = discovery::EncodeExtendedReply(plain, token, nullptr);
    EXPECT_EQ(0, keyless[296]);
    EXPECT_TRUE(std::all_of(keyless.begin() + 300, keyless.end(), [](uint8_t b) { return b == 0; }));
    // The secure-only flag is bit 1 beside the key's, and a reply is still taken with it.
    const auto secure = discovery::EncodeExtendedReply(plain, token, &key, true);
    EXPECT_EQ(discovery::kFlagHasKey | discovery::kFlagSecureOnly, secure[296]);
    EXPECT_TRUE(discovery::ExtendedReplySecureOnly(secure.data(), secure.size()));
    EXPECT_FALSE(discovery::ExtendedReplySecureOnly(reply.data(), reply.size()));
    // Cut to the plain size, the reply ends before its flags, and the answer is no even though the
    // full one has the bit set.
    EXPECT_FALSE(discovery::ExtendedReplySecureOnly(secure.data(), discovery::kReplySize));
    // The token passed is the one the reply was built with, and null is allowed for the last two
    // arguments.
    EXPECT_TRUE(discovery::AcceptExtendedReply(secure.data(), secure.size(), token, nullptr, nullptr));
    // Two tokens from the random generator differ.
    discovery::Token a{}, b{};
    ASSERT_TRUE(discovery::NewToken(a));
    ASSERT_TRUE(discovery::NewToken(b));
    EXPECT_NE(a, b);
}

} // namespace
