#pragma once
// The presenter-station protocol on TCP port 9779: message types, and the payloads that are more than opaque
// bytes. Framing is MessageHeader / MessageConnection. In every message this system sends, the compressed flag
// and the extra field are 0 and the value field is the payload length (the keep-alive's value is 0).
//
//   type  message                   direction            payload
//     1   audio block, 8000 Hz      presenter → station  GSM 6.10 blocks of one capture buffer
//     2   audio block, 22050 Hz     presenter → station  as type 1
//     3   key frame                 presenter → station  one SCV2 key frame, below 700000 bytes
//     4   delta frame               presenter → station  one SCV2 delta frame, below 700000 bytes
//     5   bandwidth probe           presenter → station  10240 filler bytes, never interpreted
//     6   station information       station → presenter  12 bytes, below
//     9   password message          presenter → station  32 bytes, below
//    10   frame acknowledgement     station → presenter  "OL"
//    11   password rejected         station → presenter  "AD"
//    20   hello                     both                 the capability record (Capabilities.h)
//    21   presenter state           presenter → station  presenting or paused (Capabilities.h)
//    22   station notice            station → presenter  why the station ends the connection (Capabilities.h)
//  30-33  browser presenters        both                 video stream, refusal, key frame wanted, Opus
//                                                        (BrowserProtocol.h)
//   100   keep-alive                both                 none (header only); a presenter sends it only once it has
//                                                        access, to a station that answered its hello
//
// A receiver ignores every type it does not handle. Handshake: the presenter sends its hello, the password message
// (only when its user asks for a password) and then the probe; the station answers the hello with its own, and the
// probe with station information, or closes when a password is required and none matched. A plain station (one
// without types 20 to 22) ignores the hello; the station sends 20 and 22 only to a presenter that said hello, and
// a presenter sends 21 only to a station that answered it, so a plain peer never sees them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MessageConnection;

namespace wire {

constexpr unsigned kStationPort = 9779;
constexpr int kListenBacklog = 5;

enum MessageType : uint16_t {
    kAudioBlockLowRate = 1,
    kAudioBlockHighRate = 2,
    kKeyFrame = 3,
    kDeltaFrame = 4,
    kBandwidthProbe = 5,
    kStationInformation = 6,
    kPasswordMessage = 9,
    kFrameAcknowledgement = 10,
    kPasswordRejected = 11,
    kHello = 20,
    kPresenterState = 21,
    kStationNotice = 22,
    kKeepAlive = 100,
};

// Bandwidth probe: 10240 bytes of the Microsoft C library's rand() seeded with 1002, the low 8 bits of one call
// per byte. Only its size and round trip matter; the generator is written out so the bytes are the same
// everywhere and no process-wide rand() state is touched.
constexpr size_t kBandwidthProbeSize = 10240;
std::vector<uint8_t> BuildBandwidthProbe();

// Station information, 12 bytes, little-endian:
//   offset 0  1  the constant 10
//          1  1  0, not read
//          2  2  width of the station's primary screen in pixels
//          4  2  height of the station's primary screen in pixels
//          6  2  0, not read
//          8  4  need-password setting: 1 a password is required, 0 not
constexpr size_t kStationInformationSize = 12;
constexpr uint8_t kStationInformationTag = 10;
struct StationInformation {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t needPassword = 0;
};
std::array<uint8_t, kStationInformationSize> BuildStationInformation(const StationInformation& info);
// 1 and the fields when the payload holds 12 bytes or more, else 0. The tag byte is not read.
int ParseStationInformation(const uint8_t* payload, size_t length, StationInformation& info);

// Password message, 32 bytes: the password's bytes (at most 32) followed by zero bytes; a 32-byte password has
// no terminating zero. The password travels in clear text: the peer must compare it with what it keeps.
constexpr size_t kPasswordFieldSize = 32;
std::array<uint8_t, kPasswordFieldSize> BuildPasswordMessage(std::string_view password);
// The text up to the first zero byte, at most 32 bytes (fewer when the payload is shorter).
std::string ParsePasswordMessage(const uint8_t* payload, size_t length);

// Frame acknowledgement and password rejected: two bytes, no terminator.
constexpr std::array<uint8_t, 2> kFrameAcknowledgementPayload = {'O', 'L'};
constexpr std::array<uint8_t, 2> kPasswordRejectedPayload = {'A', 'D'};

// Senders of the fixed messages, each with the compressed flag and the extra field 0. 1 or 0 as SendMessage.
int SendBandwidthProbe(MessageConnection& connection);
int SendStationInformation(MessageConnection& connection, const StationInformation& info);
int SendPasswordMessage(MessageConnection& connection, std::string_view password);
int SendFrameAcknowledgement(MessageConnection& connection);
int SendPasswordRejected(MessageConnection& connection);
// Header only: "SENT", type 100, length 0, value 0. Callers test the connected flag first.
void SendKeepAlive(MessageConnection& connection);

} // namespace wire
