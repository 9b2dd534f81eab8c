// The browser presenter's messages: the video stream message round trip and what it refuses, the accepted sizes,
// and the refusal's text cut at a character's end.
#include "common/net/BrowserProtocol.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(BrowserProtocol, VideoStreamRoundTripsAndRefusesWhatIsNoStream) {
    const wire::VideoStream sent{wire::VideoCodec::kAv1, 1920, 1080, 30};
    const std::vector<uint8_t> bytes = wire::BuildVideoStream(sent);
    ASSERT_EQ(wire::kVideoStreamSize, bytes.size());
    // Numbers go low byte first: 1920 is 0x0780 and becomes 0x80, 0x07; 1080 is 0x0438 and becomes
    // 0x38, 0x04. The leading 3 is the codec.
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0x80, 0x07, 0x38, 0x04, 30, 0}), bytes);
    wire::VideoStream got;
    ASSERT_TRUE(wire::ParseVideoStream(bytes.data(), bytes.size(), &got));
    EXPECT_EQ(sent.codec, got.codec);
    EXPECT_EQ(1920, got.width);
    EXPECT_EQ(1080, got.height);
    EXPECT_EQ(30, got.framesPerSecond);

    struct Case {
        std::vector<uint8_t> payload;
        const char* why;
    };
    // The two bad codecs come in a full 8 bytes, so only the codec can refuse them. 7 and 9 bytes
    // lie on either side of the right size: the length has to fit exactly, not just suffice.
    const Case refused[] = {
        {{0, 0, 0x80, 0x07, 0x38, 0x04, 30, 0}, "codec 0"},
        {{5, 0, 0x80, 0x07, 0x38, 0x04, 30, 0}, "an unknown codec"},
        {{1, 0, 0x80, 0x07, 0x38, 0x04, 30}, "7 bytes"},
        {{1, 0, 0x80, 0x07, 0x38, 0x04, 30, 0, 0}, "9 bytes"},
        {{}, "nothing"},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(wire::ParseVideoStream(c.payload.data(), c.payload.size(), &got)) << c.why;
    // The right length does not help when the pointer is null.
    EXPECT_FALSE(wire::ParseVideoStream(nullptr, 8, &got));
}

TEST(BrowserProtocol, AcceptedSizes) {
    struct Case {
        uint16_t width, height;
        bool accepted;
    };
    // Two rules meet here. Each side is 16 to 4096, and the area may be at most that of 3840 x
    // 2160, which is 8,294,400 pixels: 4096 x 2025 is exactly that, 4096 x 2026 is 4,096 over.
    // 4096 x 4096 passes the first rule and fails the second.
    const Case cases[] = {
        {1920, 1080, true}, {3840, 2160, true},  {2160, 3840, true},    {16, 16, true},     {15, 600, false},
        {600, 15, false},   {4096, 2025, true},  {4096, 2026, false},   {4097, 100, false}, {100, 4097, false},
        {0, 0, false},      {4096, 4096, false}, {65535, 65535, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, wire::VideoSizeAccepted(c.width, c.height)) << c.width << "x" << c.height;
}

TEST(BrowserProtocol, RefusalKeepsWholeCharactersWithinItsBound) {
    uint16_t reason = 0;
    std::string text;
    std::vector<uint8_t> bytes = wire::BuildStreamRefused(wire::StreamRefusal::kSize, "too big");
    ASSERT_TRUE(wire::ParseStreamRefused(bytes.data(), bytes.size(), &reason, &text));
    EXPECT_EQ(uint16_t(wire::StreamRefusal::kSize), reason);
    EXPECT_EQ("too big", text);

    // 199 ASCII letters then a two-byte character across the 200-byte bound: the character goes whole.
    const std::string long_text = std::string(199, 'a') + "\xc3\xa9" + "tail";
    bytes = wire::BuildStreamRefused(wire::StreamRefusal::kCodec, long_text);
    ASSERT_TRUE(wire::ParseStreamRefused(bytes.data(), bytes.size(), &reason, &text));
    // 199 + 2 would be 201 bytes, so the text ends at 199; the free byte is not filled from the
    // tail.
    EXPECT_EQ(std::string(199, 'a'), text);

    // Two bytes of reason, then one byte of text over the bound. The second call passes a single
    // byte, too short to hold the reason.
    std::vector<uint8_t> tooLong(2 + wire::kStreamRefusedTextMaxBytes + 1, 'x');
    EXPECT_FALSE(wire::ParseStreamRefused(tooLong.data(), tooLong.size(), &reason, &text));
    EXPECT_FALSE(wire::ParseStreamRefused(tooLong.data(), 1, &reason, &text));
}

TEST(BrowserProtocol, CodecNamesAsTheBrowserKnowsThem) {
    EXPECT_STREQ("avc1.420028", wire::VideoCodecWebName(wire::VideoCodec::kH264));
    EXPECT_STREQ("vp8", wire::VideoCodecWebName(wire::VideoCodec::kVp8));
    EXPECT_STREQ("", wire::VideoCodecWebName(wire::VideoCodec::kNone));
}

} // namespace
