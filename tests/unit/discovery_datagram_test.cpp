#include "common/net/DiscoveryDatagram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DiscoveryDatagram, QueryIsTheSingleByteQ) {
    auto q = discovery::EncodeQuery();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], 0x51);

    struct Case {
        std::vector<uint8_t> bytes;
        bool query;
    } cases[] = {
        {{'Q'}, true}, {{'Q', 'x', 0, 7}, true}, {{'q'}, false}, {{'I'}, false}, {{0, 'Q'}, false}, {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(discovery::IsQuery(c.bytes.data(), c.bytes.size()), c.query) << c.bytes.size();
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
    ASSERT_EQ(b.size(), 276u);
    for (size_t i = 0; i < sizeof head; ++i)
        EXPECT_EQ(b[i], head[i]) << "offset " << i;
    for (size_t i = sizeof head; i < b.size(); ++i)
        ASSERT_EQ(b[i], 0) << "offset " << i;

    discovery::SetReplyBusy(b, -1);
    EXPECT_EQ(b[12], 0xFF);
    EXPECT_EQ(b[15], 0xFF);
    EXPECT_EQ(b[16], 0x01);
}

TEST(DiscoveryDatagram, LongDescriptionKeeps255BytesAndTheTerminator) {
    discovery::DiscoveryReply r;
    r.description = std::string(300, 'd');
    discovery::ReplyBytes b = discovery::EncodeReply(r);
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
    ASSERT_TRUE(discovery::ParseReply(full.data(), full.size(), &back));
    EXPECT_EQ(back.description, std::string(256, 'z'));
}

} // namespace
