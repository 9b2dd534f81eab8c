/*
 * Decides whether a received datagram is believed, on top of the lenient decoding in ParseReply.
 * The extended check matches magic, token, padding and key bytes first, then runs the plain check
 * on the leading 276 bytes. Results gather in locals and reach the caller's pointers, which may be
 * null, only after the last test has passed.
 */
#include "common/net/DiscoveryReplyCheck.h"

#include <cstring>

namespace discovery {

bool AcceptReply(const uint8_t* data, size_t size, DiscoveryReply* out) {
    if (data == nullptr || size != kReplySize || data[0] != kReplyTag)
        return false;
    DiscoveryReply reply;
    if (!ParseReply(data, size, &reply))
        return false;
    const auto side = [](int32_t v) { return v >= 1 && v <= kLargestScreenSide; };
    if (!side(reply.width) || !side(reply.height) || reply.busy < 0 ||
        (reply.needPassword != 0 && reply.needPassword != 1))
        return false;
    if (out)
        *out = std::move(reply);
    return true;
}

bool AcceptExtendedReply(const uint8_t* data, size_t size, const Token& token, DiscoveryReply* out,
                         std::optional<StationKeyHash>* key) {
    if (data == nullptr || size != kExtendedSize)
        return false;
    if (std::memcmp(&data[kExtendedMagicOffset], kExtendedMagic, sizeof kExtendedMagic) != 0 ||
        std::memcmp(&data[kExtendedTokenOffset], token.data(), token.size()) != 0)
        return false;
    const uint8_t flags = data[kExtendedFlagsOffset]; // bits other than the key's are for later and ignored
    for (size_t i = kExtendedFlagsOffset + 1; i < kExtendedKeyOffset; ++i)
        if (data[i] != 0)
            return false;
    StationKeyHash hash{};
    std::memcpy(hash.data(), &data[kExtendedKeyOffset], hash.size());
    // A hash that is not announced by its flag makes the whole reply invalid instead of being
    // dropped quietly.
    if (!(flags & kFlagHasKey) && hash != StationKeyHash{})
        return false;
    DiscoveryReply reply;
    // Passes kReplySize, not `size`: AcceptReply wants exactly 276 bytes and would refuse all 332.
    if (!AcceptReply(data, kReplySize, &reply))
        return false;
    if (out)
        *out = std::move(reply);
    if (key)
        *key = (flags & kFlagHasKey) ? std::optional<StationKeyHash>(hash) : std::nullopt;
    return true;
}

} // namespace discovery
