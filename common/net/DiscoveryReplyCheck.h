#pragma once
// What a presenter believes of a discovery reply. Any host on the network can send a datagram to the query port,
// so a reply counts only when it is a whole reply (276 bytes, tag "I") whose fields could describe a station:
// a screen of 1 to 32767 pixels each way, a busy value of 0 or more, a need-password value of 0 or 1. Who may
// send it (the address asked, within the answer time) is the receiving socket's check.

#include "common/net/DiscoveryDatagram.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace discovery {

constexpr int32_t kLargestScreenSide = 32767;
// How long after its query a reply still counts, in milliseconds.
constexpr int64_t kReplyWindowMs = 2000;

// True and *out filled when the datagram is a believable reply; false (and *out untouched) otherwise.
bool AcceptReply(const uint8_t* data, size_t size, DiscoveryReply* out);

// An extended reply that answers the query carrying `token`: 332 bytes, a believable reply first, the magic, the
// same token, zero padding after the flags and, without the key flag, no key bytes (other flag bits are ignored). *key
// gets the station's key hash when it sent one (else it is reset).
bool AcceptExtendedReply(const uint8_t* data, size_t size, const Token& token, DiscoveryReply* out,
                         std::optional<StationKeyHash>* key);

} // namespace discovery
