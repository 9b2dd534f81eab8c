/*
 * Checks size and tag before decoding, then the ranges of the decoded fields; ParseReply by itself
 * accepts short datagrams and any field values.
 */
#include "common/net/DiscoveryReplyCheck.h"

namespace discovery {

bool AcceptReply(const uint8_t* data, size_t size, DiscoveryReply* out) {
    if (data == nullptr || size != kReplySize || data[0] != kReplyTag)
        return false;
    // Decoding into a local leaves *out untouched when a later check fails.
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

} // namespace discovery
