/*
 * Turns the capability record and the four-byte code messages into little-endian bytes and back,
 * and hands the built bytes to a MessageConnection. Building repairs a name through
 * DisplayNameFrom, while parsing refuses the whole record when IsValidDisplayName says no. Both
 * judge characters with CharacterLength, so a name that was built here passes the check on
 * arrival. No state is kept between calls.
 */
#include "common/net/Capabilities.h"

#include "common/net/MessageConnection.h"
#include "common/net/WireProtocol.h"

namespace wire {

namespace {

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to unsigned 32 bits first: a top byte of 0x80 or more shifted by 24 as
    // a plain int would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length of the UTF-8 character at text[at] when it is a valid one (shortest form, no surrogate, at most
// U+10FFFF) and not a control character (C0, DEL, C1); 0 otherwise.
size_t CharacterLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t b0 = byte(at);
    if (b0 < 0x80)
        return b0 >= 0x20 && b0 != 0x7f ? 1 : 0;
    size_t length = 0;
    uint32_t cp = 0;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
        cp = b0 & 0x1fu;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        cp = b0 & 0x0fu;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    // Callers pass `at` below text.size(), so the subtraction cannot wrap; a sequence cut off by
    // the end of the text is refused before its missing bytes are read.
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = byte(at + i);
        if ((b & 0xc0) != 0x80)
            return 0;
        cp = cp << 6 | (b & 0x3fu);
    }
    // The lead byte alone cannot rule these out. E0 80 AF decodes to 0x2F, which is below 0x800
    // and so too long a form; ED A0 80 decodes to 0xD800, a surrogate; C2 85 decodes to 0x85, a C1
    // control.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
        return 0;
    return length;
}

} // namespace

bool IsValidDisplayName(std::string_view name) {
    if (name.size() > kDisplayNameMaxBytes)
        return false;
    for (size_t at = 0; at < name.size();) {
        const size_t n = CharacterLength(name, at);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

std::string DisplayNameFrom(std::string_view text) {
    std::string name;
    for (size_t at = 0; at < text.size();) {
        const size_t n = CharacterLength(text, at);
        if (n == 0) {
            // Moves on by one byte only, so a good character right after a broken sequence
            // survives: in E2 82 41 the first two bytes are dropped one by one and the 'A' is
            // kept.
            ++at;
            continue;
        }
        // Stops instead of trying shorter characters further on, so the result has no gap: with 63
        // bytes taken, a two-byte character ends the name at 63 even if an ASCII letter follows.
        if (name.size() + n > kDisplayNameMaxBytes)
            break;
        name.append(text.substr(at, n));
        at += n;
    }
    return name;
}

std::vector<uint8_t> BuildCapabilities(const Capabilities& capabilities) {
    const std::string name = DisplayNameFrom(capabilities.name);
    std::vector<uint8_t> out;
    out.reserve(kCapabilityRecordMinSize + name.size());
    Put16(out, static_cast<uint16_t>(kCapabilityRecordMinSize + name.size()));
    // ParseCapabilities refuses version 0, so an unset version goes out as the current one.
    Put16(out, capabilities.version != 0 ? capabilities.version : kCapabilityVersion);
    Put32(out, capabilities.features);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

bool ParseCapabilities(const uint8_t* payload, size_t length, Capabilities* out) {
    if (!payload || length < kCapabilityRecordMinSize || length > kCapabilityRecordMaxSize)
        return false;
    if (Get16(payload) != length)
        return false;
    const uint16_t version = Get16(payload + 2);
    const size_t nameLength = payload[8];
    // The name must end inside the record, but bytes after it are accepted as later fields: with n
    // = 4 the record needs at least 13 bytes, and one of 20 passes too.
    if (version == 0 || nameLength > kDisplayNameMaxBytes || kCapabilityRecordMinSize + nameLength > length)
        return false;
    const std::string_view name(reinterpret_cast<const char*>(payload + kCapabilityRecordMinSize), nameLength);
    if (!IsValidDisplayName(name))
        return false;
    // Written only after the last check, which is what leaves the caller's struct alone on a
    // refusal.
    out->version = version;
    out->features = Get32(payload + 4);
    out->name.assign(name);
    return true;
}

FrameCodec ChooseFrameCodec(uint32_t presenterFeatures, uint32_t stationFeatures) {
    // The bit survives only if both sides set it: features 3 and 1 share just bit 0, which gives
    // SCV2, while 3 and 3 give H.264.
    return (presenterFeatures & stationFeatures & kFeatureH264Frames) != 0 ? FrameCodec::kH264 : FrameCodec::kScv2;
}

const char* FrameCodecName(FrameCodec codec) {
    return codec == FrameCodec::kH264 ? "H.264" : "SCV2";
}

std::vector<uint8_t> BuildCodeMessage(uint16_t code) {
    std::vector<uint8_t> out;
    Put16(out, code);
    Put16(out, 0);
    return out;
}

bool ParseCodeMessage(const uint8_t* payload, size_t length, uint16_t* code) {
    if (!payload || length < kCodeMessageSize || length > kCodeMessageMaxSize)
        return false;
    *code = Get16(payload);
    return true;
}

int SendHello(MessageConnection& connection, const Capabilities& capabilities) {
    const std::vector<uint8_t> record = BuildCapabilities(capabilities);
    return connection.SendMessage(kHello, record.data(), static_cast<uint32_t>(record.size()));
}

int SendPresenterState(MessageConnection& connection, PresenterState state) {
    const std::vector<uint8_t> p = BuildCodeMessage(static_cast<uint16_t>(state));
    return connection.SendMessage(kPresenterState, p.data(), static_cast<uint32_t>(p.size()));
}

int SendStationNotice(MessageConnection& connection, StationNotice notice) {
    const std::vector<uint8_t> p = BuildCodeMessage(static_cast<uint16_t>(notice));
    return connection.SendMessage(kStationNotice, p.data(), static_cast<uint32_t>(p.size()));
}

} // namespace wire
