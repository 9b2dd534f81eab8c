// The channel's rules, driven by bytes alone: a presenter's stream is cut into pieces, fed through a MessageFramer
// and handed to the channel as its connection would (one receive pass per piece), with no socket. Each case says
// what the channel must hold afterwards: authenticated or not, what it queued, whether it closed.
#include "common/net/MessageFramer.h"
#include "common/net/MessageHandler.h"
#include "common/net/MessageHeader.h"
#include "common/net/MessageRecord.h"
#include "common/net/WireProtocol.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the header and then the payload, uncompressed and with the value equal to the payload's
// size. Repeated calls put messages back to back with nothing between them, so the framer has to
// find each boundary from the header.
void AppendMessage(Bytes& stream, uint16_t type, const Bytes& payload) {
    uint8_t header[MessageHeader::kSize];
    MessageHeader::Make(type, uint32_t(payload.size()), 0, uint32_t(payload.size()), 0).Encode(header);
    stream.insert(stream.end(), header, header + sizeof header);
    stream.insert(stream.end(), payload.begin(), payload.end());
}

Bytes Password(const std::string& text) {
    const auto field = wire::BuildPasswordMessage(text);
    return Bytes(field.begin(), field.end());
}

// Feeds `stream` in pieces of `piece` bytes, one receive pass each, the way the connection delivers: the pass
// begins, messages are taken while the channel is ready for them, the pass ends. False when the framing broke.
bool Feed(MessageHandler& handler, const Bytes& stream, size_t piece) {
    // One framer serves the whole stream, so a header or payload split across pieces is completed
    // by a later pass. A new one per piece would lose the partial message.
    MessageFramer framer;
    MessageRecord record;
    for (size_t at = 0; at < stream.size(); at += piece) {
        // The last piece may be shorter than the rest. `piece` must be above zero or the loop
        // would not advance.
        const size_t n = std::min(piece, stream.size() - at);
        if (!framer.Append(stream.data() + at, n))
            return false;
        handler.OnReceiveBegin();
        // Readiness is asked before Next, so a message stays in the framer while the handler does
        // not want it. A false from OnMessage ends this pass but not the feed: later pieces are
        // still delivered, as the case of a closed channel needs, and the result stays true.
        while (handler.ReadyForMessage() && framer.Next(record) == MessageFramer::Result::kMessage)
            if (!handler.OnMessage(record))
                break;
        handler.OnReceiveEnd();
    }
    return true;
}

// The last four fields are the state expected after the whole stream, and the same for every piece
// size.
struct Case {
    const char* what;
    int needPassword;
    std::vector<std::pair<uint16_t, Bytes>> messages;
    int authenticated;
    size_t frames;
    size_t audioBlocks;
    int connected;
};

class StationChannelRulesTest : public ::testing::Test {
protected:
    testsupport::SettingsFolder m_dir;
};

TEST_F(StationChannelRulesTest, BytesFedThroughTheFramerKeepTheChannelRules) {
    const Bytes frame(300, 0x42);
    const Bytes audio(StationChannel::kMaxAudioPayload, 0x11);
    const Bytes oversizedAudio(StationChannel::kMaxAudioPayload + 1, 0x11);
    const Bytes probe = wire::BuildBandwidthProbe();
    const std::vector<Case> cases = {
        {"open station: probe, then frames and sound are taken",
         0,
         {{wire::kBandwidthProbe, probe},
          {wire::kKeyFrame, frame},
          {wire::kDeltaFrame, frame},
          {wire::kAudioBlockLowRate, audio}},
         1,
         2,
         1,
         1},
        {"password station: a frame before the password closes the channel, nothing after it is taken",
         1,
         {{wire::kKeyFrame, frame}, {wire::kAudioBlockHighRate, audio}},
         0,
         0,
         0,
         0},
        {"password station: sound before the password closes the channel",
         1,
         {{wire::kAudioBlockHighRate, audio}},
         0,
         0,
         0,
         0},
        {"password station: a password message of another size than 32 bytes closes the channel",
         1,
         {{wire::kPasswordMessage, Bytes(31, 's')}},
         0,
         0,
         0,
         0},
        {"open station: a short probe closes the channel", 0, {{wire::kBandwidthProbe, Bytes(10239, 0)}}, 0, 0, 0, 0},
        {"password station: a probe before the password closes the channel",
         1,
         {{wire::kBandwidthProbe, probe}, {wire::kKeyFrame, frame}},
         0,
         0,
         0,
         0},
        {"password station: the right password, then a frame",
         1,
         {{wire::kPasswordMessage, Password("secret")}, {wire::kBandwidthProbe, probe}, {wire::kKeyFrame, frame}},
         1,
         1,
         0,
         1},
        {"password station: a wrong password, no second guess, and a frame then closes the channel",
         1,
         {{wire::kPasswordMessage, Password("guess")},
          {wire::kPasswordMessage, Password("secret")},
          {wire::kKeyFrame, frame}},
         0,
         0,
         0,
         0},
        {"password station: a wrong password, and no second guess",
         1,
         {{wire::kPasswordMessage, Password("guess")}, {wire::kPasswordMessage, Password("secret")}},
         0,
         0,
         0,
         1},
        {"open station: an audio block over its bound is dropped, the channel stays",
         0,
         {{wire::kPasswordMessage, Password("")}, {wire::kKeyFrame, frame}, {wire::kAudioBlockLowRate, oversizedAudio}},
         1,
         1,
         0,
         1},
        {"open station: sound before the first key frame is dropped, over its bound it closes the channel",
         0,
         {{wire::kBandwidthProbe, probe},
          {wire::kAudioBlockLowRate, audio},
          {wire::kAudioBlockLowRate, oversizedAudio},
          {wire::kKeyFrame, frame}},
         1,
         0,
         0,
         0},
        {"open station: a delta frame before the first key frame is dropped",
         0,
         {{wire::kBandwidthProbe, probe}, {wire::kDeltaFrame, frame}, {wire::kKeyFrame, frame}},
         1,
         1,
         0,
         1},
        {"open station: unknown types are ignored",
         0,
         {{wire::kBandwidthProbe, probe}, {wire::kKeyFrame, frame}, {100, Bytes(5, 1)}, {65535, Bytes()}},
         1,
         1,
         0,
         1},
    };
    StationSettings::StorePassword("secret");
    for (const Case& c : cases) {
        Bytes stream;
        for (const auto& m : c.messages)
            AppendMessage(stream, m.first, m.second);
        for (size_t piece : {size_t(1), size_t(7), MessageHeader::kSize, stream.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            StationSettings::SetNeedPassword(c.needPassword);
            StationChannel channel{StationChannelHooks{}};
            channel.Connection().SetConnected(1);
            ASSERT_TRUE(Feed(channel, stream, piece));
            EXPECT_EQ(c.authenticated, channel.Authenticated());
            EXPECT_EQ(c.frames, channel.Queues().FrameCount());
            EXPECT_EQ(c.audioBlocks, channel.Queues().AudioCount());
            EXPECT_EQ(c.connected, channel.Connected());
        }
    }
}

TEST_F(StationChannelRulesTest, ClosingHandsBackTheQueuesAndTheAuthentication) {
    StationSettings::SetNeedPassword(0);
    // Declared before the channel, because the hook refers to it and must be able to do so for as
    // long as the channel lives.
    int closedNotices = 0;
    StationChannelHooks hooks;
    // Adds the parameter instead of counting calls, so the final 1 fits a single notice carrying
    // 1; a second such notice would make it 2.
    hooks.postChannelClosed = [&](int parameter) { closedNotices += parameter; };
    StationChannel channel{hooks};
    channel.Connection().SetConnected(1);
    Bytes stream;
    AppendMessage(stream, wire::kBandwidthProbe, wire::BuildBandwidthProbe());
    AppendMessage(stream, wire::kKeyFrame, Bytes(100, 3));
    ASSERT_TRUE(Feed(channel, stream, stream.size()));
    // These two checks make the zeros after closing mean something: there was an authentication
    // and a queued frame to give up.
    ASSERT_EQ(1, channel.Authenticated());
    ASSERT_EQ(1u, channel.Queues().FrameCount());
    // Called directly in place of the connection, which has no socket here to report its end.
    channel.Connection().OnClose(0);
    EXPECT_EQ(0, channel.Authenticated());
    EXPECT_EQ(0u, channel.Queues().FrameCount());
    EXPECT_EQ(0, channel.Connected());
    EXPECT_EQ(1, closedNotices);
}

} // namespace
