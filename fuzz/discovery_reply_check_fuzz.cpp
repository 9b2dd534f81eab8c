// Datagrams arriving at the presenter's query socket: a reply it accepts has a believable screen, busy and
// need-password value and a description of at most 255 bytes; anything else is refused without a trace. An
// extended reply counts only with the token asked (here the datagram's own bytes 280.., or a token that differs).
#include "common/net/DiscoveryReplyCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

void CheckExtended(const uint8_t* data, size_t size) {
    discovery::Token token{};
    if (size >= discovery::kExtendedTokenOffset + token.size())
        std::memcpy(token.data(), data + discovery::kExtendedTokenOffset, token.size());
    discovery::DiscoveryReply reply;
    std::optional<discovery::StationKeyHash> key;
    if (discovery::AcceptExtendedReply(data, size, token, &reply, &key)) {
        if (size != discovery::kExtendedSize || !discovery::AcceptReply(data, discovery::kReplySize, nullptr))
            std::abort();
        if (key.has_value() != ((data[discovery::kExtendedFlagsOffset] & discovery::kFlagHasKey) != 0))
            std::abort();
    }
    token[0] ^= 1;
    if (discovery::AcceptExtendedReply(data, size, token, &reply, &key))
        std::abort(); // another token never matches
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckExtended(data, size);
    discovery::DiscoveryReply reply;
    reply.description = "untouched";
    if (!discovery::AcceptReply(data, size, &reply)) {
        if (reply.description != "untouched")
            std::abort();
        return 0;
    }
    if (size != discovery::kReplySize || reply.width < 1 || reply.height < 1 ||
        reply.width > discovery::kLargestScreenSide || reply.height > discovery::kLargestScreenSide || reply.busy < 0 ||
        (reply.needPassword != 0 && reply.needPassword != 1) ||
        reply.description.size() > discovery::kDescriptionMaxBytes + 1)
        std::abort();
    return 0;
}
