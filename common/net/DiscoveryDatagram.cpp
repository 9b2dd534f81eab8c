/*
 * Encodes and decodes the fixed-size discovery datagrams by writing bytes at named offsets rather
 * than copying structs, so host byte order and struct padding play no part. A station's plain
 * reply is built once and can be patched in place. The extended reply wraps those same bytes and
 * adds the query's token, flags and an optional key hash. Buffers start out zeroed, so whatever a
 * function does not write goes out as zero.
 */
#include "common/net/DiscoveryDatagram.h"

#include <algorithm>
#include <cstring>
#include <openssl/rand.h>

namespace discovery {

namespace {

// Shifting the unsigned form stores negative values as two's complement, lowest byte first: 1920
// (0x780) becomes 80 07 00 00.
void PutI32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

int32_t GetI32(const uint8_t* p) {
    // Each byte is widened first, because a plain byte promotes to signed int and 0x80 or more
    // shifted by 24 would not fit in it.
    uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return static_cast<int32_t>(u);
}

} // namespace

std::array<uint8_t, kQuerySize> EncodeQuery() {
    return {kQueryTag};
}

bool NewToken(Token& token) {
    return RAND_bytes(token.data(), int(token.size())) == 1;
}

ExtendedBytes EncodeExtendedQuery(const Token& token) {
    ExtendedBytes b{};
    b[0] = kQueryTag;
    std::memcpy(&b[1], kExtendedMagic, sizeof kExtendedMagic);
    std::memcpy(&b[1 + sizeof kExtendedMagic], token.data(), token.size());
    return b;
}

bool ParseExtendedQuery(const uint8_t* data, size_t size, Token* token) {
    // The exact length is tested before any byte is read, so the later offsets are in range.
    if (data == nullptr || size != kExtendedSize || data[0] != kQueryTag ||
        std::memcmp(&data[1], kExtendedMagic, sizeof kExtendedMagic) != 0)
        return false;
    if (token)
        std::memcpy(token->data(), &data[1 + sizeof kExtendedMagic], token->size());
    return true;
}

ExtendedBytes EncodeExtendedReply(const ReplyBytes& reply, const Token& token, const StationKeyHash* key,
                                  bool secureOnly) {
    ExtendedBytes b{};
    std::memcpy(b.data(), reply.data(), reply.size());
    std::memcpy(&b[kExtendedMagicOffset], kExtendedMagic, sizeof kExtendedMagic);
    std::memcpy(&b[kExtendedTokenOffset], token.data(), token.size());
    // Without a key both the flag and the hash stay zero; AcceptExtendedReply refuses hash bytes
    // that come without the flag.
    if (key) {
        b[kExtendedFlagsOffset] = kFlagHasKey;
        std::memcpy(&b[kExtendedKeyOffset], key->data(), key->size());
    }
    if (secureOnly)
        b[kExtendedFlagsOffset] |= kFlagSecureOnly;
    return b;
}

bool ExtendedReplySecureOnly(const uint8_t* data, size_t size) {
    // Looks at nothing but the length and the bit; magic and token are matched by
    // AcceptExtendedReply.
    return data != nullptr && size == kExtendedSize && (data[kExtendedFlagsOffset] & kFlagSecureOnly) != 0;
}

bool IsQuery(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 1 && data[0] == kQueryTag;
}

ReplyBytes EncodeReply(const DiscoveryReply& reply) {
    ReplyBytes b{};
    b[0] = kReplyTag;
    PutI32(&b[4], reply.width);
    PutI32(&b[8], reply.height);
    PutI32(&b[kBusyOffset], reply.busy);
    PutI32(&b[16], reply.needPassword);
    // The cut at 255 bytes leaves the last byte of the field (offset 275) zero, so the text is
    // terminated even at full length. The cut counts bytes and may fall inside a multibyte
    // character.
    size_t n = std::min(reply.description.size(), kDescriptionMaxBytes);
    std::memcpy(&b[kDescriptionOffset], reply.description.data(), n);
    return b;
}

void SetReplyBusy(ReplyBytes& bytes, int32_t busy) {
    PutI32(&bytes[kBusyOffset], busy);
}

bool ParseReply(const uint8_t* data, size_t size, DiscoveryReply* out) {
    if (data == nullptr || size < 1 || data[0] != kReplyTag)
        return false;
    // Read from a zero-padded copy so that a short datagram cannot lead the reader past its end.
    ReplyBytes b{};
    std::memcpy(b.data(), data, std::min(size, kReplySize));
    if (out) {
        out->width = GetI32(&b[4]);
        out->height = GetI32(&b[8]);
        out->busy = GetI32(&b[kBusyOffset]);
        out->needPassword = GetI32(&b[16]);
        const char* desc = reinterpret_cast<const char*>(&b[kDescriptionOffset]);
        // The bound matters for a sender that fills all 256 bytes without a zero: the text then
        // ends with the field.
        out->description.assign(desc, strnlen(desc, kDescriptionField));
    }
    return true;
}

} // namespace discovery
