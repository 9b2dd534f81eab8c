/*
 * Turns the protocol's fixed messages into bytes and back, and sends them over a
 * MessageConnection. The build and parse functions need no connection; the senders pass their
 * results, or a constant payload, to it. Numbers are taken apart and joined by shifts, so the byte
 * order on the wire does not depend on the machine's.
 */
#include "common/net/WireProtocol.h"

#include "common/net/MessageConnection.h"

#include <algorithm>
#include <cstring>

namespace wire {

std::vector<uint8_t> BuildBandwidthProbe() {
    std::vector<uint8_t> probe(kBandwidthProbeSize);
    uint32_t state = 1002;
    for (uint8_t& b : probe) {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The first step
        // gives 216972037; shifted right by 16 that is 3310, whose low byte, 238, is the first
        // probe byte.
        state = state * 214013u + 2531011u;
        b = static_cast<uint8_t>((state >> 16) & 0x7fff);
    }
    return probe;
}

std::array<uint8_t, kStationInformationSize> BuildStationInformation(const StationInformation& info) {
    std::array<uint8_t, kStationInformationSize> p{};
    p[0] = kStationInformationTag;
    // Bytes 1, 6 and 7 keep the initialiser's zeros. A width of 1920 (0x0780) is stored as 0x80,
    // then 0x07.
    p[2] = static_cast<uint8_t>(info.width);
    p[3] = static_cast<uint8_t>(info.width >> 8);
    p[4] = static_cast<uint8_t>(info.height);
    p[5] = static_cast<uint8_t>(info.height >> 8);
    for (int i = 0; i < 4; ++i)
        p[8 + i] = static_cast<uint8_t>(info.needPassword >> (8 * i));
    return p;
}

int ParseStationInformation(const uint8_t* payload, size_t length, StationInformation& info) {
    // A short payload is refused before info is touched, so the caller's values survive.
    if (!payload || length < kStationInformationSize)
        return 0;
    info.width = static_cast<uint16_t>(payload[2] | payload[3] << 8);
    info.height = static_cast<uint16_t>(payload[4] | payload[5] << 8);
    info.needPassword = 0;
    for (int i = 0; i < 4; ++i)
        info.needPassword |= static_cast<uint32_t>(payload[8 + i]) << (8 * i);
    return 1;
}

std::array<uint8_t, kPasswordFieldSize> BuildPasswordMessage(std::string_view password) {
    std::array<uint8_t, kPasswordFieldSize> field{};
    // The limit keeps a long password inside the field; after a short one the initialiser's zeros
    // remain, and ParsePasswordMessage stops at the first.
    std::memcpy(field.data(), password.data(), std::min(password.size(), kPasswordFieldSize));
    return field;
}

std::string ParsePasswordMessage(const uint8_t* payload, size_t length) {
    if (!payload)
        return {};
    const size_t limit = std::min(length, kPasswordFieldSize);
    // The search is bounded because a full-length password has no zero byte; a null result then
    // means that all of limit is text.
    const auto* end = static_cast<const uint8_t*>(std::memchr(payload, 0, limit));
    return std::string(reinterpret_cast<const char*>(payload), end ? static_cast<size_t>(end - payload) : limit);
}

int SendBandwidthProbe(MessageConnection& connection) {
    const std::vector<uint8_t> probe = BuildBandwidthProbe();
    return connection.SendMessage(kBandwidthProbe, probe.data(), static_cast<uint32_t>(probe.size()));
}

int SendStationInformation(MessageConnection& connection, const StationInformation& info) {
    const auto p = BuildStationInformation(info);
    return connection.SendMessage(kStationInformation, p.data(), static_cast<uint32_t>(p.size()));
}

int SendPasswordMessage(MessageConnection& connection, std::string_view password) {
    const auto p = BuildPasswordMessage(password);
    return connection.SendMessage(kPasswordMessage, p.data(), static_cast<uint32_t>(p.size()));
}

int SendFrameAcknowledgement(MessageConnection& connection) {
    return connection.SendMessage(kFrameAcknowledgement, kFrameAcknowledgementPayload.data(), 2);
}

int SendPasswordRejected(MessageConnection& connection) {
    return connection.SendMessage(kPasswordRejected, kPasswordRejectedPayload.data(), 2);
}

void SendKeepAlive(MessageConnection& connection) {
    connection.SendHeaderOnly(kKeepAlive, 0, 0);
}

} // namespace wire
