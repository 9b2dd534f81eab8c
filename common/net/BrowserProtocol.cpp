/*
 * Turns the browser presenter's messages into payload bytes and back, with numbers in
 * little-endian order. The functions keep no state: builders return a fresh vector, and parsers
 * check pointer and length before reading and write their outputs only for a payload they accept.
 */
#include "common/net/BrowserProtocol.h"

#include <algorithm>
#include <cstddef>

namespace wire {

namespace {

// Low byte first, whatever the machine's own order: 1920 (0x0780) goes out as 80 07.
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value & 0xff));
    out.push_back(uint8_t(value >> 8));
}

uint16_t GetU16(const uint8_t* at) {
    return uint16_t(at[0] | (at[1] << 8));
}

} // namespace

std::vector<uint8_t> BuildVideoStream(const VideoStream& stream) {
    std::vector<uint8_t> out;
    out.push_back(uint8_t(stream.codec));
    out.push_back(0);
    PutU16(out, stream.width);
    PutU16(out, stream.height);
    PutU16(out, stream.framesPerSecond);
    return out;
}

bool ParseVideoStream(const uint8_t* payload, size_t length, VideoStream* out) {
    // The range test relies on the codec values running without a gap from kH264 to kVp8; a codec
    // added after kVp8 needs a new upper bound. The picture size is left to VideoSizeAccepted.
    if (!payload || length != kVideoStreamSize || payload[0] < uint8_t(VideoCodec::kH264) ||
        payload[0] > uint8_t(VideoCodec::kVp8))
        return false;
    out->codec = VideoCodec(payload[0]);
    out->width = GetU16(payload + 2);
    out->height = GetU16(payload + 4);
    out->framesPerSecond = GetU16(payload + 6);
    return true;
}

bool VideoSizeAccepted(uint16_t width, uint16_t height) {
    // Both limits count: 4096 x 2160 passes the side tests but has 8847360 pixels, over the
    // 8294400 allowed.
    return width >= kVideoMinSide && height >= kVideoMinSide && width <= kVideoMaxSide && height <= kVideoMaxSide &&
           uint32_t(width) * height <= kVideoMaxPixels;
}

std::vector<uint8_t> BuildStreamRefused(StreamRefusal reason, std::string_view text) {
    // Cut before a continuation byte, so the text ends with a whole character.
    size_t end = std::min(text.size(), kStreamRefusedTextMaxBytes);
    // If a three-byte character starts at byte 199, text[200] is a continuation byte, so end steps
    // back to 199 and the character is dropped whole. A text that fits skips the loop.
    while (end > 0 && end < text.size() && (uint8_t(text[end]) & 0xc0) == 0x80)
        --end;
    std::vector<uint8_t> out(2 + end);
    out[0] = uint8_t(uint16_t(reason) & 0xff);
    out[1] = uint8_t(uint16_t(reason) >> 8);
    std::copy(text.begin(), text.begin() + std::ptrdiff_t(end), out.begin() + 2);
    return out;
}

bool ParseStreamRefused(const uint8_t* payload, size_t length, uint16_t* reason, std::string* text) {
    if (!payload || length < 2 || length > 2 + kStreamRefusedTextMaxBytes)
        return false;
    *reason = GetU16(payload);
    text->assign(reinterpret_cast<const char*>(payload + 2), length - 2);
    return true;
}

std::vector<uint8_t> BuildScreenCodeField(std::string_view typed) {
    size_t end = std::min(typed.size(), kScreenCodeFieldSize);
    while (end > 0 && end < typed.size() && (uint8_t(typed[end]) & 0xc0) == 0x80)
        --end;
    // A code of 16 bytes fills the field and leaves no zero byte to end it.
    std::vector<uint8_t> out(kScreenCodeFieldSize, 0);
    std::copy(typed.begin(), typed.begin() + std::ptrdiff_t(end), out.begin());
    return out;
}

const char* VideoCodecWebName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::kH264:
        return "avc1.420028";
    case VideoCodec::kVp9:
        return "vp09.00.10.08";
    case VideoCodec::kAv1:
        return "av01.0.08M.08";
    case VideoCodec::kVp8:
        return "vp8";
    case VideoCodec::kNone:
        break;
    }
    return "";
}

const char* VideoCodecName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::kH264:
        return "H.264";
    case VideoCodec::kVp9:
        return "VP9";
    case VideoCodec::kAv1:
        return "AV1";
    case VideoCodec::kVp8:
        return "VP8";
    case VideoCodec::kNone:
        break;
    }
    return "";
}

} // namespace wire
