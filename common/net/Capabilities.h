#pragma once
// The capability exchange: what a presenter and a station say they speak, so that either can grow past the plain
// protocol while a peer that speaks only the plain protocol keeps working, in both directions.
//
//   type  message           direction            payload
//    20   hello             both                 the capability record, below
//    21   presenter state   presenter → station  4 bytes, below
//    22   station notice    station → presenter  4 bytes, below
//
// Order: the presenter sends its hello first on every connection, before the password message and the probe.
// A plain station ignores it (it ignores every type it does not handle) and the handshake goes on as it always
// did. The station answers a hello with its own, at once and only then, so a plain presenter (which never says
// hello) never sees a type it does not know. The state and the notice go only between two peers that have both
// said hello. Every one of these messages is sent uncompressed, with the value field = payload length, extra 0.
//
// Capability record (the hello's payload), little-endian:
//   offset  size  field
//      0     2    record size s: the bytes of the record, this field included; equals the payload length
//      2     2    protocol version, 1 here; a later version keeps these fields and adds its own after the name
//      4     4    feature bits, below; bits this version does not know are ignored
//      8     1    name length n, at most 64
//      9     n    display name: UTF-8, no control characters (it goes on labels and menus)
//    9+n   s-9-n  later fields, skipped by this version
// A record that is shorter than 9 bytes, longer than 1024, disagrees with its payload length, has version 0, a name
// past 64 bytes or past the record, or a name that is not such UTF-8 is rejected as a whole.
//
// Presenter state (type 21) and station notice (type 22), little-endian; bytes after the first 4 are skipped, and
// a payload shorter than 4 or longer than 64 bytes is rejected:
//   offset  size  field
//      0     2    code: state 1 presenting, 2 paused; notice 1 disconnected by the operator (the station
//                 closes the connection right after it); notices 2 to 4 below
//      2     2    0, reserved
// A code the receiver does not know changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MessageConnection;

namespace wire {

constexpr uint16_t kCapabilityVersion = 1;
constexpr size_t kCapabilityRecordMinSize = 9;
constexpr size_t kCapabilityRecordMaxSize = 1024;
constexpr size_t kDisplayNameMaxBytes = 64;

// Feature bits of the capability record.
enum CapabilityFeature : uint32_t {
    // Takes (station) or sends (presenter) SCV2 key and delta frames: every peer of this system.
    kFeatureScv2Frames = 1u << 0,
    // Takes or sends H.264 frames as types 3 and 4. A station says it only when it can decode them.
    kFeatureH264Frames = 1u << 1,
    // Can turn the connection into a TLS one.
    kFeatureTls = 1u << 2,
    // The presenter's name is meant to be shown; the station shows the names presenters announce.
    kFeatureNames = 1u << 3,
    // Sends (presenter) or draws (station) moving photo-like regions as H.264 beside the SCV2 frames, in the
    // messages of common/codec/VideoRegionMessage.h. Only between two peers that both say it.
    kFeatureVideoRegions = 1u << 6,
};

struct Capabilities {
    uint16_t version = kCapabilityVersion;
    uint32_t features = kFeatureScv2Frames;
    std::string name; // UTF-8, at most kDisplayNameMaxBytes

    bool Has(CapabilityFeature f) const { return (features & f) != 0; }
};

// The record for these capabilities. The name goes in as DisplayNameFrom makes it, so the record always parses.
std::vector<uint8_t> BuildCapabilities(const Capabilities& capabilities);
// True and *out filled when the payload is a well-formed record; false (and *out untouched) otherwise.
bool ParseCapabilities(const uint8_t* payload, size_t length, Capabilities* out);

// What of `text` may be announced as a name: valid UTF-8 without control characters (bytes of a broken sequence
// and control characters are left out), cut to at most 64 bytes at the end of a character.
std::string DisplayNameFrom(std::string_view text);
// True when `name` is at most 64 bytes of valid UTF-8 (shortest forms, no surrogates) without control characters.
bool IsValidDisplayName(std::string_view name);

// The codec of the frames on a connection: SCV2 unless both peers said hello and both offer H.264. A peer that
// said no hello is a plain one: pass kPlainFeatures for it.
enum class FrameCodec : uint8_t { kScv2 = 0, kH264 = 1 };
constexpr uint32_t kPlainFeatures = kFeatureScv2Frames;
FrameCodec ChooseFrameCodec(uint32_t presenterFeatures, uint32_t stationFeatures);
const char* FrameCodecName(FrameCodec codec);

enum class PresenterState : uint16_t { kPresenting = 1, kPaused = 2 };
enum class StationNotice : uint16_t { kNone = 0, kDisconnectedByOperator = 1 };
// Notices of access (the station closes the connection right after each): the station asks for the code shown on
// the projector, which only an encrypted connection of a presenter that speaks the access exchange can prove; the
// station accepts only encrypted connections.
constexpr uint16_t kNoticeCodeRequired = 10;
constexpr uint16_t kNoticeSecureOnly = 12;

// Notices of the room's moderation (a station that asks its operator before showing a newcomer), codes 2 to 9:
// the operator refused to show the presenter (the close follows), the presenter's picture is held until the
// operator decides, and the operator showed it. A presenter says it understands them with kFeatureModeration; a
// station sends them only to such a presenter.
constexpr StationNotice kNoticeRefusedByOperator = StationNotice(2);
constexpr StationNotice kNoticeWaitingForOperator = StationNotice(3);
constexpr StationNotice kNoticeShownByOperator = StationNotice(4);
constexpr uint32_t kFeatureModeration = 1u << 5;
// The notices this version knows (1 to 4).
constexpr bool KnownStationNotice(uint16_t code) {
    return code >= 1 && code <= 4;
}

constexpr size_t kCodeMessageSize = 4;
constexpr size_t kCodeMessageMaxSize = 64;
std::vector<uint8_t> BuildCodeMessage(uint16_t code);
// True and *code set when the payload is 4 to 64 bytes long.
bool ParseCodeMessage(const uint8_t* payload, size_t length, uint16_t* code);

// Senders, each with the compressed flag and the extra field 0; 1 or 0 as SendMessage.
int SendHello(MessageConnection& connection, const Capabilities& capabilities);
int SendPresenterState(MessageConnection& connection, PresenterState state);
int SendStationNotice(MessageConnection& connection, StationNotice notice);

} // namespace wire
