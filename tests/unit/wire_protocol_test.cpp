// Exact bytes of the message header and of the protocol payloads, and the byte queue under the connection buffers.

#include "common/net/ByteQueue.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MessageHeader, EncodesPackedLittleEndian) {
    const MessageHeader h = MessageHeader::Make(0x0304, 0x0A0B0C0D, 1, 0x11223344, 0xBEEF);
    Bytes wire(MessageHeader::kSize);
    h.Encode(wire.data());
    const Bytes expected = {
        'S',  'E',  'N',  'T',  // magic
        0x04, 0x03,             // type
        0x0D, 0x0C, 0x0B, 0x0A, // payload length
        0x01,                   // compressed flag
        0x44, 0x33, 0x22, 0x11, // value
        0xEF, 0xBE,             // extra
    };
    EXPECT_EQ(expected, wire);
    const MessageHeader back = MessageHeader::Decode(wire.data());
    EXPECT_EQ(0x0304, back.type);
    EXPECT_EQ(0x0A0B0C0Du, back.payloadLength);
    EXPECT_EQ(1, back.compressed);
    EXPECT_EQ(0x11223344u, back.value);
    EXPECT_EQ(0xBEEF, back.extra);
}

TEST(MessageHeader, ValidOnlyWithMagicAndLengthUpTo799000) {
    struct Case {
        const char* magic;
        uint32_t length;
        bool valid;
    } cases[] = {
        {"SENT", 0, true},  {"SENT", 799000, true}, {"SENT", 799001, false}, {"SENT", 0xFFFFFFFF, false},
        {"sent", 0, false}, {"SENX", 0, false},     {"XENT", 10, false},
    };
    for (const Case& c : cases) {
        MessageHeader h = MessageHeader::Make(3, c.length, 0, c.length, 0);
        std::memcpy(h.magic, c.magic, 4);
        Bytes wire(MessageHeader::kSize);
        h.Encode(wire.data());
        EXPECT_EQ(c.valid, MessageHeader::Decode(wire.data()).IsValid()) << c.magic << " " << c.length;
    }
}

TEST(WireProtocol, StationInformationBytes) {
    const auto p = wire::BuildStationInformation({1920, 1080, 1});
    const std::array<uint8_t, 12> expected = {
        10,   0,          // tag, unread byte
        0x80, 0x07,       // width 1920
        0x38, 0x04,       // height 1080
        0,    0,          // unread
        1,    0,    0, 0, // need password
    };
    EXPECT_EQ(expected, p);
    wire::StationInformation info;
    ASSERT_EQ(1, wire::ParseStationInformation(p.data(), p.size(), info));
    EXPECT_EQ(1920, info.width);
    EXPECT_EQ(1080, info.height);
    EXPECT_EQ(1u, info.needPassword);
    // A short payload is refused rather than read past its end.
    EXPECT_EQ(0, wire::ParseStationInformation(p.data(), 11, info));
    EXPECT_EQ(0, wire::ParseStationInformation(nullptr, 12, info));
}

TEST(WireProtocol, PasswordFieldIsPaddedAndReadUpToTheFirstZero) {
    const auto field = wire::BuildPasswordMessage("secret");
    EXPECT_EQ(0, std::memcmp(field.data(), "secret", 6));
    for (size_t i = 6; i < field.size(); ++i)
        EXPECT_EQ(0, field[i]);
    EXPECT_EQ("secret", wire::ParsePasswordMessage(field.data(), field.size()));

    // 32 characters fill the field without a terminator and are read back whole.
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    const auto fullField = wire::BuildPasswordMessage(full);
    EXPECT_EQ(0, std::memcmp(fullField.data(), full.data(), 32));
    EXPECT_EQ(full, wire::ParsePasswordMessage(fullField.data(), 32));
    // Longer ones are cut to the field; a longer payload is read over its first 32 bytes only.
    EXPECT_EQ(fullField, wire::BuildPasswordMessage(full + "tail"));
    const std::string longer = full + "tail";
    EXPECT_EQ(full, wire::ParsePasswordMessage(reinterpret_cast<const uint8_t*>(longer.data()), longer.size()));
    // Short payloads end where they end; the text is binary-safe up to the first zero.
    EXPECT_EQ("ab", wire::ParsePasswordMessage(reinterpret_cast<const uint8_t*>("abc"), 2));
    EXPECT_EQ("", wire::ParsePasswordMessage(nullptr, 32));
    const uint8_t withZero[] = {'p', 'w', 0, 'x'};
    EXPECT_EQ("pw", wire::ParsePasswordMessage(withZero, sizeof withZero));
}

TEST(WireProtocol, ProbeIsTenKilobytesOfTheSameFiller) {
    const std::vector<uint8_t> a = wire::BuildBandwidthProbe();
    ASSERT_EQ(10240u, a.size());
    EXPECT_EQ(a, wire::BuildBandwidthProbe());
    // The low bits of an LCG cycle; the filler takes bits 16-23 so it is not a short repeating pattern.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(a.begin() + 16, a.begin() + 32));
}

TEST(WireProtocol, FixedPayloads) {
    EXPECT_EQ(0, std::memcmp(wire::kFrameAcknowledgementPayload.data(), "OL", 2));
    EXPECT_EQ(0, std::memcmp(wire::kPasswordRejectedPayload.data(), "AD", 2));
    EXPECT_EQ(9779u, wire::kStationPort);
}

// The queue against a plain deque, through growth, consumption and the lazy move to the front.
TEST(ByteQueue, BehavesLikeAQueueThroughGrowthAndCompaction) {
    std::mt19937 rng(7);
    ByteQueue q(100);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 5000; ++step) {
        if (rng() % 3 != 0) {
            Bytes chunk(rng() % 300);
            for (uint8_t& b : chunk)
                b = next++;
            ASSERT_TRUE(q.Append(chunk.data(), chunk.size()));
            model.insert(model.end(), chunk.begin(), chunk.end());
        } else {
            const size_t n = rng() % 400;
            q.Consume(n);
            model.erase(model.begin(), model.begin() + static_cast<long>(std::min(n, model.size())));
        }
        ASSERT_EQ(model.size(), q.size());
        ASSERT_TRUE(std::equal(model.begin(), model.end(), q.data()));
    }
    q.ClearAndShrink(100);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(100u, q.capacity());
}

} // namespace
