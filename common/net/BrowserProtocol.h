#pragma once
// The messages a browser presenter adds to the protocol of WireProtocol.h. The page the station serves speaks the
// same framing (17-byte headers, one or more messages per WebSocket binary message) and the same handshake: hello
// (20), the stream message below, the password message (9) when the station asks for one, the probe (5), then
// frames as types 3 (key) and 4 (delta), each acknowledged with "OL" (10) like any presenter's, and its state (21).
//
//   type  message              direction         payload
//    30   video stream         page → station    8 bytes, below; once, before the probe
//    31   stream refused       station → page    2 bytes reason code, then a UTF-8 text of at most 200 bytes; the
//                                                station closes the connection right after it
//    32   key frame wanted     station → page    none: the next frame the page sends is a key frame
//    33   Opus packet          page → station    1 byte channel count (1 or 2), then one Opus packet at 48000 Hz
//    34   screen code          page → station    16 bytes: the code as typed, UTF-8, cut to 16 bytes and padded
//                                                with zero bytes; once, right before the password message
//
// Video stream (type 30), little-endian:
//   offset  size  field
//      0     1    codec: 1 H.264 (Annex B byte stream), 2 VP9, 3 AV1, 4 VP8
//      1     1    0, reserved
//      2     2    width in pixels
//      4     2    height in pixels
//      6     2    frames per second the page aims at, 0 when not known
// The frames of types 3 and 4 are then that codec's chunks, one per message. A station that never received a
// type 30 reads types 3 and 4 as its own codec's frames.
//
// Screen code (type 34): a station that asks for the code shown on its projector says so in the page
// ("needCode"). A presenter of this system proves the code and the password through the access exchange of its
// TLS connection; a page has no such exchange, so it sends both inside the TLS session under the WebSocket: the
// screen code message, then the password message (32 zero bytes when no password is asked for). The station
// checks them together, as one try under the same backoff and budget as an exchange's proof, and answers with
// the password message's answers (the rejection, 11, or the station information after the probe). It takes
// type 34 only from a WebSocket; on any other connection the message is no part of the protocol.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

enum BrowserMessageType : uint16_t {
    kVideoStream = 30,
    kStreamRefused = 31,
    kKeyFrameWanted = 32,
    kOpusPacket = 33,
    kScreenCode = 34,
};

enum class VideoCodec : uint8_t { kNone = 0, kH264 = 1, kVp9 = 2, kAv1 = 3, kVp8 = 4 };

constexpr size_t kVideoStreamSize = 8;
struct VideoStream {
    VideoCodec codec = VideoCodec::kNone;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t framesPerSecond = 0;
};
std::vector<uint8_t> BuildVideoStream(const VideoStream& stream);
// True and *out filled when the payload is exactly 8 bytes with a known codec; false otherwise.
bool ParseVideoStream(const uint8_t* payload, size_t length, VideoStream* out);

// The largest picture a browser stream may announce, and the smallest.
constexpr uint16_t kVideoMaxSide = 4096;
constexpr uint32_t kVideoMaxPixels = 3840u * 2160u;
constexpr uint16_t kVideoMinSide = 16;
bool VideoSizeAccepted(uint16_t width, uint16_t height);

// Why a stream was refused.
enum class StreamRefusal : uint16_t { kCodec = 1, kSize = 2, kAlreadySet = 3 };
constexpr size_t kStreamRefusedTextMaxBytes = 200;
// The reason and the text, cut to 200 bytes at a character's end.
std::vector<uint8_t> BuildStreamRefused(StreamRefusal reason, std::string_view text);
bool ParseStreamRefused(const uint8_t* payload, size_t length, uint16_t* reason, std::string* text);

// An Opus packet message holds at most this many bytes (a 120 ms packet at the largest rate fits).
constexpr size_t kOpusPacketMaxSize = 1 + 1275 * 3;

// The screen code message's field: the typed code cut to 16 bytes at a character's end, padded with zeros.
constexpr size_t kScreenCodeFieldSize = 16;
std::vector<uint8_t> BuildScreenCodeField(std::string_view typed);

// The codec's string as WebCodecs names it ("avc1.420028", "vp09.00.10.08", "av01.0.08M.08", "vp8"), and as
// the page and the station agree on it; empty for kNone.
const char* VideoCodecWebName(VideoCodec codec);
const char* VideoCodecName(VideoCodec codec); // "H.264", "VP9", "AV1", "VP8"

} // namespace wire
