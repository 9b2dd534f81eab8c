#pragma once
// The two datagrams of projector discovery on UDP port 7025.
//
// Query, presenter -> station: one byte, "Q" (0x51). A longer datagram whose first byte is "Q" is a query too.
//
// Reply, station -> presenter, 276 bytes, integers little-endian:
//
//    0       1       2       3       4               8               12              16              20
//   +-------+-------+-------+-------+---------------+---------------+---------------+---------------+-----------+
//   |  'I'  |   0   |   0   |   0   | width (i32)   | height (i32)  | busy (i32)    | need pw (i32) | desc ...  |
//   +-------+-------+-------+-------+---------------+---------------+---------------+---------------+-----------+
//   desc: 256 bytes, at offset 20: the description, at most 255 bytes, NUL-terminated, zero bytes after it.
//
// width and height are the station's screen size, busy is nonzero while the station cannot take another presenter,
// need password is 1 when the station asks for the access password.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace discovery {

constexpr uint16_t kPort = 7025;
constexpr uint8_t kQueryTag = 'Q';
constexpr uint8_t kReplyTag = 'I';
constexpr size_t kQuerySize = 1;
constexpr size_t kReplySize = 276;
constexpr size_t kBusyOffset = 12;
constexpr size_t kDescriptionOffset = 20;
constexpr size_t kDescriptionField = 256;
constexpr size_t kDescriptionMaxBytes = kDescriptionField - 1;
// What a receiver reads of one datagram at most.
constexpr size_t kStationReceiveSize = 1024;
constexpr size_t kPresenterReceiveSize = 4096;

struct DiscoveryReply {
    int32_t width = 0;
    int32_t height = 0;
    int32_t busy = 0;
    int32_t needPassword = 0;
    std::string description; // at most 255 bytes are carried; longer texts are cut
};

using ReplyBytes = std::array<uint8_t, kReplySize>;

// The query datagram.
std::array<uint8_t, kQuerySize> EncodeQuery();

// --- the extended query and reply of this system's programs ------------------------------------------------------
//
// Extended query, 332 bytes: "Q", the magic "OVX1", a token of 16 random bytes, zeros. It starts with "Q", so a
// station that knows only the one-byte query answers it with its 276-byte reply; it is as long as the extended
// reply, so a station that answers it sends no more than it was sent (nobody can use it to multiply a flood).
//
// Extended reply, 332 bytes: the 276-byte reply as above, then
//
//   276            280                 296     297       300                          332
//   +--------------+-------------------+-------+---------+----------------------------+
//   | magic "OVX1" | token (the query's)| flags | 0 0 0   | key hash (zero without key) |
//   +--------------+-------------------+-------+---------+----------------------------+
//
// A presenter acts only on an extended reply that echoes the token it sent: whoever did not see its query cannot
// make one. flags: bit 0 = the key hash is the station's (KeyFingerprint.h); bit 1 = the station accepts only
// encrypted connections; the other bits are zero from a station that does not use them, and a reader ignores those
// it does not know.
constexpr size_t kTokenSize = 16;
constexpr size_t kExtendedSize = 332;
constexpr size_t kExtendedMagicOffset = kReplySize;
constexpr size_t kExtendedTokenOffset = kReplySize + 4;
constexpr size_t kExtendedFlagsOffset = kExtendedTokenOffset + kTokenSize;
constexpr size_t kExtendedKeyOffset = kExtendedFlagsOffset + 4;
constexpr uint8_t kExtendedMagic[4] = {'O', 'V', 'X', '1'};
constexpr uint8_t kFlagHasKey = 1;
constexpr uint8_t kFlagSecureOnly = 2;

using Token = std::array<uint8_t, kTokenSize>;
using ExtendedBytes = std::array<uint8_t, kExtendedSize>;
using StationKeyHash = std::array<uint8_t, 32>;

// 16 bytes from the system's random generator (false, and the token unusable, when it has none to give).
bool NewToken(Token& token);
ExtendedBytes EncodeExtendedQuery(const Token& token);
// True, with the token, when a datagram is an extended query (exactly 332 bytes, "Q" and the magic first).
bool ParseExtendedQuery(const uint8_t* data, size_t size, Token* token);
// The extended reply for `reply` echoing `token`, with the station's key hash when it has one and the secure-only
// flag when it accepts only encrypted connections.
ExtendedBytes EncodeExtendedReply(const ReplyBytes& reply, const Token& token, const StationKeyHash* key,
                                  bool secureOnly = false);
// The secure-only flag of an extended reply (false for anything shorter).
bool ExtendedReplySecureOnly(const uint8_t* data, size_t size);
// True when a received datagram is a query: at least one byte, the first one "Q".
bool IsQuery(const uint8_t* data, size_t size);

// The 276 reply bytes for a reply.
ReplyBytes EncodeReply(const DiscoveryReply& reply);
// Writes a new busy value into encoded reply bytes (the station changes only this between queries).
void SetReplyBusy(ReplyBytes& bytes, int32_t busy);

// True when a received datagram is a reply (at least one byte, the first one "I"); fills *out. Fields that a short
// datagram does not hold read as zero, and the description ends at its first zero byte or the end of its field.
bool ParseReply(const uint8_t* data, size_t size, DiscoveryReply* out);

} // namespace discovery
