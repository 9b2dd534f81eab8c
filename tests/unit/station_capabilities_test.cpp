// A channel's side of the capability exchange, fed messages without a socket: which hello it takes, which frame
// decoder it asks for, when it takes the presenter's state, and that the station offers only codecs it decodes.
#include "common/net/Capabilities.h"
#include "common/net/MessageRecord.h"
#include "common/net/WireProtocol.h"
#include "station/FrameDecoderChoice.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/SettingsFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using wire::FrameCodec;

MessageRecord Record(uint16_t type, const Bytes& payload) {
    MessageRecord r;
    r.header = MessageHeader::Make(type, uint32_t(payload.size()), 0, uint32_t(payload.size()), 0);
    EXPECT_TRUE(r.AllocatePayload(uint32_t(payload.size())));
    std::copy(payload.begin(), payload.end(), r.Payload());
    return r;
}

Bytes Hello(uint32_t features, const std::string& name = "p") {
    wire::Capabilities c;
    c.features = features;
    c.name = name;
    return wire::BuildCapabilities(c);
}

class NullDecoder final : public FrameDecoder {
public:
    int Decode(const uint8_t*, uint32_t, CTPImage&) override { return 0; }
};

class StationCapabilitiesTest : public ::testing::Test {
protected:
    void SetUp() override { StationSettings::SetNeedPassword(0); }

    // A connected channel whose station offers `stationFeatures` and whose decoders are noted as they are made.
    std::unique_ptr<StationChannel> MakeChannel(uint32_t stationFeatures) {
        StationChannelHooks hooks;
        hooks.capabilities = [stationFeatures] {
            wire::Capabilities c;
            c.features = stationFeatures;
            return c;
        };
        hooks.makeDecoder = [this](FrameCodec codec) {
            made.push_back(codec);
            return std::make_unique<NullDecoder>();
        };
        auto channel = std::make_unique<StationChannel>(hooks);
        channel->Connection().SetConnected(1);
        return channel;
    }

    testsupport::SettingsFolder m_dir;
    std::vector<FrameCodec> made;
};

TEST_F(StationCapabilitiesTest, TheFirstHelloBeforeAuthenticationChoosesTheDecoder) {
    const uint32_t scv2 = wire::kFeatureScv2Frames, h264 = wire::kFeatureH264Frames;
    const Bytes probe = wire::BuildBandwidthProbe();
    struct Case {
        const char* what;
        uint32_t station;
        std::vector<std::pair<uint16_t, Bytes>> messages;
        bool announced;
        FrameCodec codec;
        std::vector<FrameCodec> made;
    };
    const Case cases[] = {
        {"a plain presenter",
         scv2 | h264,
         {{wire::kBandwidthProbe, probe}},
         false,
         FrameCodec::kScv2,
         {FrameCodec::kScv2}},
        {"SCV2 on both sides", scv2, {{wire::kHello, Hello(scv2)}}, true, FrameCodec::kScv2, {FrameCodec::kScv2}},
        {"H.264 offered by the presenter only",
         scv2,
         {{wire::kHello, Hello(scv2 | h264)}},
         true,
         FrameCodec::kScv2,
         {FrameCodec::kScv2}},
        {"H.264 offered by the station only",
         scv2 | h264,
         {{wire::kHello, Hello(scv2)}},
         true,
         FrameCodec::kScv2,
         {FrameCodec::kScv2}},
        {"H.264 on both sides",
         scv2 | h264,
         {{wire::kHello, Hello(scv2 | h264)}},
         true,
         FrameCodec::kH264,
         {FrameCodec::kScv2, FrameCodec::kH264}},
        {"a hello after authentication is not taken",
         scv2 | h264,
         {{wire::kBandwidthProbe, probe}, {wire::kHello, Hello(scv2 | h264)}},
         false,
         FrameCodec::kScv2,
         {FrameCodec::kScv2}},
        {"the first hello decides, even a malformed one",
         scv2 | h264,
         {{wire::kHello, Bytes{1, 2, 3}}, {wire::kHello, Hello(scv2 | h264)}},
         false,
         FrameCodec::kScv2,
         {FrameCodec::kScv2}},
        {"a second hello changes nothing",
         scv2 | h264,
         {{wire::kHello, Hello(scv2, "first")}, {wire::kHello, Hello(scv2 | h264, "second")}},
         true,
         FrameCodec::kScv2,
         {FrameCodec::kScv2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        made.clear();
        auto channel = MakeChannel(c.station);
        for (const auto& m : c.messages)
            ASSERT_EQ(channel->Dispatch(Record(m.first, m.second)), 1);
        EXPECT_EQ(channel->PresenterAnnounced(), c.announced);
        EXPECT_EQ(channel->Codec(), c.codec);
        EXPECT_EQ(made, c.made);
        EXPECT_NE(channel->Decoder(), nullptr);
        if (c.announced) {
            EXPECT_EQ(channel->AnnouncedName(), c.messages.size() > 1 ? "first" : "p");
        }
    }
}

TEST_F(StationCapabilitiesTest, StateIsTakenFromAnAnnouncedAuthenticatedPresenter) {
    const Bytes paused = wire::BuildCodeMessage(uint16_t(wire::PresenterState::kPaused));
    const Bytes presenting = wire::BuildCodeMessage(uint16_t(wire::PresenterState::kPresenting));
    const Bytes probe = wire::BuildBandwidthProbe();
    const Bytes keyFrame(16, 0); // an open station grants access with the first key frame
    const Bytes hello = Hello(wire::kFeatureScv2Frames);
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, Bytes>> messages;
        int paused;
    };
    const Case cases[] = {
        {"paused",
         {{wire::kHello, hello},
          {wire::kBandwidthProbe, probe},
          {wire::kKeyFrame, keyFrame},
          {wire::kPresenterState, paused}},
         1},
        {"paused, then presenting again",
         {{wire::kHello, hello},
          {wire::kBandwidthProbe, probe},
          {wire::kKeyFrame, keyFrame},
          {wire::kPresenterState, paused},
          {wire::kPresenterState, presenting}},
         0},
        {"an unknown state changes nothing",
         {{wire::kHello, hello},
          {wire::kBandwidthProbe, probe},
          {wire::kKeyFrame, keyFrame},
          {wire::kPresenterState, paused},
          {wire::kPresenterState, wire::BuildCodeMessage(9)}},
         1},
        {"a short state message is rejected",
         {{wire::kHello, hello},
          {wire::kBandwidthProbe, probe},
          {wire::kKeyFrame, keyFrame},
          {wire::kPresenterState, Bytes{2, 0, 0}}},
         0},
        {"before authentication: the channel is closed before the state is read",
         {{wire::kHello, hello}, {wire::kPresenterState, paused}},
         0},
        {"from a presenter that said no hello",
         {{wire::kBandwidthProbe, probe}, {wire::kKeyFrame, keyFrame}, {wire::kPresenterState, paused}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto channel = MakeChannel(wire::kFeatureScv2Frames);
        for (const auto& m : c.messages)
            if (channel->Dispatch(Record(m.first, m.second)) == 0) {
                EXPECT_FALSE(channel->HasAccess()) << "only a peer without access is closed here";
                break;
            }
        EXPECT_EQ(channel->PresenterPaused(), c.paused);
    }
}

TEST_F(StationCapabilitiesTest, OperatorNoticeGoesOnlyToAnAnnouncedPresenter) {
    auto plain = MakeChannel(wire::kFeatureScv2Frames);
    EXPECT_EQ(plain->SendOperatorDisconnectNotice(), 0);
    auto announced = MakeChannel(wire::kFeatureScv2Frames);
    ASSERT_EQ(announced->Dispatch(Record(wire::kHello, Hello(wire::kFeatureScv2Frames))), 1);
    EXPECT_EQ(announced->SendOperatorDisconnectNotice(), 1);
    announced->Connection().SetConnected(0);
    EXPECT_EQ(announced->SendOperatorDisconnectNotice(), 0) << "a closed channel tells nothing";
}

TEST(StationOwnCapabilities, OffersExactlyTheCodecsItDecodes) {
    const wire::Capabilities own = StationChannel::StationCapabilities();
    EXPECT_EQ(own.version, wire::kCapabilityVersion);
    EXPECT_TRUE(own.Has(wire::kFeatureScv2Frames));
    EXPECT_TRUE(wire::IsValidDisplayName(own.name));
    const struct {
        wire::CapabilityFeature bit;
        FrameCodec codec;
    } codecs[] = {{wire::kFeatureScv2Frames, FrameCodec::kScv2}, {wire::kFeatureH264Frames, FrameCodec::kH264}};
    for (const auto& c : codecs) {
        SCOPED_TRACE(wire::FrameCodecName(c.codec));
        EXPECT_EQ(own.Has(c.bit), MakeFrameDecoder(c.codec) != nullptr);
        EXPECT_EQ((DecodableFrameFeatures() & c.bit) != 0, MakeFrameDecoder(c.codec) != nullptr);
    }
}

} // namespace
