// Dispatch on whatever a presenter may send: random types, flags, values and payloads, with and without a
// password. The channel must never crash, never let an unauthenticated presenter queue anything, and never hold
// more than its bounds.
#include "common/net/MessageRecord.h"
#include "common/net/WireProtocol.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

// The header tells the true payload size, while the flag and the value are the caller's and may
// lie. The allocation uses a non-fatal check because gtest's fatal ones need a function that
// returns void.
MessageRecord Record(uint16_t type, uint8_t compressed, uint32_t value, const std::vector<uint8_t>& payload) {
    MessageRecord r;
    r.header = MessageHeader::Make(type, uint32_t(payload.size()), compressed, value, 0);
    EXPECT_TRUE(r.AllocatePayload(uint32_t(payload.size())));
    std::copy(payload.begin(), payload.end(), r.Payload());
    return r;
}

class StationDispatchTest : public ::testing::Test {
protected:
    testsupport::SettingsFolder m_dir;
};

TEST_F(StationDispatchTest, RandomMessagesKeepTheRules) {
    for (int needPassword : {1, 0}) {
        SCOPED_TRACE(needPassword);
        StationSettings::SetNeedPassword(needPassword);
        StationSettings::StorePassword("secret");
        StationChannel channel{StationChannelHooks{}};
        channel.Connection().SetConnected(1);
        std::mt19937 rng(1234 + needPassword);
        // An open station gives access with the probe; a password station never does here, so everything but
        // the few messages its check needs must close the channel there.
        if (needPassword == 0) {
            ASSERT_EQ(channel.Dispatch(Record(wire::kBandwidthProbe, 0, 10240, std::vector<uint8_t>(10240))), 1);
            ASSERT_EQ(channel.Dispatch(Record(wire::kKeyFrame, 0, 16, std::vector<uint8_t>(16))), 1);
        }
        const uint16_t types[] = {1, 2, 3, 4, 9, 6, 10, 11, 20, 21, 22, 100, 0, 7, 65535};
        for (int i = 0; i < 3000; ++i) {
            uint16_t type = types[rng() % std::size(types)];
            std::vector<uint8_t> payload(rng() % 600);
            for (uint8_t& b : payload)
                b = uint8_t(rng());
            uint8_t compressed = 0;
            uint32_t value = uint32_t(payload.size());
            switch (rng() % 4) {
            case 0: { // a real zlib stream, with a right or a wrong announced size
                std::vector<uint8_t> packed(compressBound(uLong(payload.size())));
                uLongf n = packed.size();
                ASSERT_EQ(compress(packed.data(), &n, payload.data(), uLong(payload.size())), Z_OK);
                packed.resize(n);
                value = rng() % 2 ? uint32_t(payload.size()) : uint32_t(rng());
                payload = packed;
                compressed = 1;
                break;
            }
            case 1: // a flag over bytes that are not zlib, or a wild value
                compressed = uint8_t(rng() % 3);
                value = uint32_t(rng());
                break;
            default:
                break;
            }
            MessageRecord r = Record(type, compressed, value, payload);
            const bool allowed = channel.HasAccess() || StationChannel::AllowedBeforeAccess(r.header);
            int result = channel.Dispatch(r);
            if (result == 0) {
                EXPECT_TRUE(compressed != 0 || !allowed)
                    << "only payloads that cannot be made, or messages a peer without access may not send, fail";
            } else {
                EXPECT_TRUE(allowed) << "a peer without access sent type " << type;
            }
            if (needPassword) {
                ASSERT_EQ(channel.Authenticated(), 0) << "random bytes never match the password";
            }
        }
        if (needPassword) {
            EXPECT_EQ(channel.Queues().FrameCount(), 0u);
            EXPECT_EQ(channel.Queues().AudioCount(), 0u);
        } else {
            EXPECT_EQ(channel.Authenticated(), 1);
            EXPECT_GT(channel.Queues().FrameCount(), 0u);
            EXPECT_LE(channel.Queues().AudioCount(), ChannelQueues::kAudioQueueBlockLimit);
            EXPECT_LE(channel.Queues().FrameBytes(), ChannelQueues::kFrameQueueByteLimit);
        }
    }
}

TEST_F(StationDispatchTest, QueuedValueIsWhatArrivedNotWhatTheHeaderClaims) {
    StationChannel channel{StationChannelHooks{}};
    channel.Connection().SetConnected(1);
    ASSERT_EQ(channel.Dispatch(Record(wire::kBandwidthProbe, 0, 10240, std::vector<uint8_t>(10240))), 1);
    ASSERT_EQ(channel.Authenticated(), 1);
    ASSERT_EQ(channel.Dispatch(Record(wire::kKeyFrame, 0, 700000, std::vector<uint8_t>(100, 2))), 1);
    // An audio block of 260 bytes that claims 780: the player must never read 780 bytes from it.
    ASSERT_EQ(channel.Dispatch(Record(wire::kAudioBlockLowRate, 0, 780, std::vector<uint8_t>(260, 1))), 1);
    QueuedMessage m;
    ASSERT_TRUE(channel.Queues().TakeAudio(&m));
    EXPECT_EQ(m.value, 260u);
    EXPECT_EQ(m.payload.size(), 260u);
    ASSERT_TRUE(channel.Queues().TakeFrame(&m));
    EXPECT_EQ(m.value, 100u);
    EXPECT_EQ(m.payload.size(), 100u);
}

TEST_F(StationDispatchTest, AudioBlocksAreBoundedByTheirTypeBeforeInflating) {
    StationChannel channel{StationChannelHooks{}};
    channel.Connection().SetConnected(1);
    ASSERT_EQ(channel.Dispatch(Record(wire::kBandwidthProbe, 0, 10240, std::vector<uint8_t>(10240))), 1);
    ASSERT_EQ(channel.Dispatch(Record(wire::kKeyFrame, 0, 16, std::vector<uint8_t>(16))), 1);
    auto packed = [](size_t n) {
        const std::vector<uint8_t> raw(n, 7);
        std::vector<uint8_t> out(compressBound(uLong(n)));
        uLongf length = out.size();
        EXPECT_EQ(compress(out.data(), &length, raw.data(), uLong(n)), Z_OK);
        out.resize(length);
        return out;
    };
    struct Case {
        const char* name;
        uint16_t type;
        uint8_t compressed;
        uint32_t value;
        std::vector<uint8_t> payload;
        bool queued;
    } cases[] = {
        {"780 bytes compressed", wire::kAudioBlockHighRate, 1, 780, packed(780), true},
        {"780 bytes plain", wire::kAudioBlockLowRate, 0, 780, std::vector<uint8_t>(780, 1), true},
        {"8 MiB announced and inflating to it", wire::kAudioBlockLowRate, 1, 8u << 20, packed(8u << 20), false},
        {"781 bytes announced over a short stream", wire::kAudioBlockHighRate, 1, 781, packed(100), false},
        {"781 bytes plain", wire::kAudioBlockLowRate, 0, 781, std::vector<uint8_t>(781, 1), false},
        {"a frame may announce as much as one plain message carries", wire::kKeyFrame, 1,
         MessageHeader::kMaxPayloadLength, packed(MessageHeader::kMaxPayloadLength), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel.Queues().Clear();
        EXPECT_EQ(channel.Dispatch(Record(c.type, c.compressed, c.value, c.payload)), 1)
            << "a dropped block does not close the channel";
        EXPECT_EQ(channel.Queues().AudioCount() + channel.Queues().FrameCount(), c.queued ? 1u : 0u);
    }
    // Past its type's bound a compressed message closes the channel before anything is inflated.
    EXPECT_EQ(channel.Dispatch(Record(wire::kKeyFrame, 1, 8u << 20, packed(8u << 20))), 0);
    EXPECT_EQ(channel.Dispatch(Record(wire::kPresenterState, 1, StationChannel::kMaxSmallPayload + 1,
                                      packed(StationChannel::kMaxSmallPayload + 1))),
              0);
    EXPECT_EQ(channel.Dispatch(Record(wire::kPresenterState, 1, 4, packed(4))), 1);
}

} // namespace
