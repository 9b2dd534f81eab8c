// A browser presenter's messages at a station channel, from scripted presenters on loopback: the video stream
// message settles the channel's decoder once, before access; a stream the station cannot take is refused with its
// reason and ends the channel; a chunk that gives no picture makes the channel ask for a key frame; Opus packets
// become the GSM audio blocks every presenter's sound is played from.
#include "common/audio/GsmCodec.h"
#include "common/net/BrowserProtocol.h"
#include "station/CDecodeThread.h"
#include "station/VideoFrameDecoder.h"
#include "tests/support/StationChannelFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <opus.h>
#include <string>
#include <vector>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::WaitFor;

class StationVideoStreamTest : public testsupport::StationChannelFixture {
protected:
    void SendStream(ScriptedPresenter& p, const std::vector<uint8_t>& payload) {
        p.SendMessage(wire::kVideoStream, payload.data(), uint32_t(payload.size()));
    }
    // A presenter that announced this stream, went through the probe and holds a place.
    ScriptedPresenter& ConnectWithStream(const wire::VideoStream& stream) {
        ScriptedPresenter& p = Connect();
        SendStream(p, wire::BuildVideoStream(stream));
        p.SendProbe();
        EXPECT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
        TakePlace(p);
        return p;
    }
    std::string RefusalText(const ScriptedPresenter& p, uint16_t* reason) {
        for (const auto& r : p.received)
            if (r.type == wire::kStreamRefused) {
                std::string text;
                wire::ParseStreamRefused(r.payload.data(), r.payload.size(), reason, &text);
                return text;
            }
        return "(none)";
    }
};

TEST_F(StationVideoStreamTest, TheStreamSettlesTheDecoderOnceAndABadChunkAsksForAKeyFrame) {
    ScriptedPresenter& p = ConnectWithStream({wire::VideoCodec::kVp8, 320, 240, 30});
    ASSERT_EQ(1, m_channels->Count());
    StationChannel& c = *m_channels->Channel(0);
    EXPECT_EQ(wire::VideoCodec::kVp8, c.AnnouncedVideoStream().codec);
    EXPECT_NE(nullptr, dynamic_cast<VideoFrameDecoder*>(c.Decoder()));

    p.SendFrame(wire::kDeltaFrame, 40); // no VP8 chunk: it gives no picture
    ASSERT_TRUE(WaitFor([&] { return c.Queues().FrameCount() == 1; }));
    EXPECT_EQ(0, CDecodeThread::DecodeStep(c, nullptr));
    c.SendDueAcknowledgements();
    EXPECT_TRUE(WaitFor([&] { return p.Count(wire::kKeyFrameWanted) == 1; }));

    // Once the stream runs, another stream message is refused and ends the channel.
    SendStream(p, wire::BuildVideoStream({wire::VideoCodec::kH264, 320, 240, 30}));
    ASSERT_TRUE(WaitFor([&] { return p.closed; }));
    uint16_t reason = 0;
    RefusalText(p, &reason);
    EXPECT_EQ(uint16_t(wire::StreamRefusal::kAlreadySet), reason);
}

TEST_F(StationVideoStreamTest, AStreamTheStationCannotTakeIsRefusedWithItsReason) {
    struct Case {
        std::vector<uint8_t> payload;
        bool refusal; // false: a message of the wrong size closes the channel unread
        wire::StreamRefusal reason;
        const char* says;
    };
    const Case cases[] = {
        {wire::BuildVideoStream({wire::VideoCodec::kAv1, 4096, 4096, 30}), true, wire::StreamRefusal::kSize,
         "4096 x 4096"},
        {wire::BuildVideoStream({wire::VideoCodec::kH264, 8, 8, 30}), true, wire::StreamRefusal::kSize, "8 x 8"},
        {{7, 0, 0x80, 0x02, 0xe0, 0x01, 30, 0}, true, wire::StreamRefusal::kCodec, "does not decode"},
        {{1, 0, 0x80, 0x02, 0xe0, 0x01, 30}, false, wire::StreamRefusal::kCodec, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ScriptedPresenter& p = Connect();
        SendStream(p, c.payload);
        p.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return p.closed; }));
        EXPECT_EQ(0, p.Count(wire::kStationInformation)) << "nothing after the stream message was handled";
        EXPECT_EQ(c.refusal ? 1 : 0, p.Count(wire::kStreamRefused));
        if (c.refusal) {
            uint16_t reason = 0;
            EXPECT_NE(std::string::npos, RefusalText(p, &reason).find(c.says));
            EXPECT_EQ(uint16_t(c.reason), reason);
        }
        m_presenters.clear();
    }
}

TEST_F(StationVideoStreamTest, OpusSoundBecomesGsmBlocksOfTheSameTone) {
    ScriptedPresenter& p = ConnectWithStream({wire::VideoCodec::kH264, 320, 240, 30});
    StationChannel& c = *m_channels->Channel(0);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(OPUS_OK, error);
    // 1.2 s of 440 Hz in 20 ms packets.
    constexpr int kPacketSamples = 960;
    std::vector<int16_t> pcm(kPacketSamples);
    for (int packet = 0; packet < 60; ++packet) {
        for (int i = 0; i < kPacketSamples; ++i)
            pcm[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(packet * kPacketSamples + i) / 48000));
        std::vector<uint8_t> message(1 + 1500);
        message[0] = 1;
        const int n = opus_encode(encoder, pcm.data(), kPacketSamples, message.data() + 1, 1500);
        ASSERT_GT(n, 0);
        p.SendMessage(wire::kOpusPacket, message.data(), uint32_t(1 + n));
    }
    opus_encoder_destroy(encoder);
    // 1.2 s at 22050 Hz: six whole buffers of 3840 samples.
    ASSERT_TRUE(WaitFor([&] { return c.Queues().AudioCount() == 6; })) << c.Queues().AudioCount();

    audio::GsmDecoder gsm;
    int crossings = 0, samples = 0;
    double energy = 0;
    int16_t previous = 0;
    QueuedMessage block;
    for (int buffer = 0; buffer < 6 && c.Queues().TakeAudio(&block); ++buffer) {
        ASSERT_EQ(uint32_t(wire::kAudioBlockHighRate), block.type);
        ASSERT_EQ(780u, block.payload.size());
        if (buffer < 2)
            continue; // the codecs' start
        for (size_t b = 0; b < 12; ++b) {
            int16_t out[320];
            ASSERT_EQ(1, gsm.DecodeBlock(block.payload.data() + b * 65, out));
            for (int16_t s : out) {
                crossings += (previous < 0) != (s < 0) ? 1 : 0;
                energy += double(s) * s;
                previous = s;
                ++samples;
            }
        }
    }
    const double seconds = double(samples) / 22050;
    EXPECT_NEAR(440.0, crossings / seconds / 2, 40.0) << "the tone's pitch survives";
    EXPECT_GT(std::sqrt(energy / samples), 1500.0) << "and its loudness";

    // Before the channel has access, Opus packets are not taken.
    ScriptedPresenter& early = Connect();
    const uint8_t packet[4] = {1, 0xf8, 0xff, 0xfe};
    early.SendMessage(wire::kOpusPacket, packet, 4);
    early.SendProbe();
    EXPECT_TRUE(WaitFor([&] { return early.closed; }));
}

} // namespace
