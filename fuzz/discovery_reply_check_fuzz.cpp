// Datagrams arriving at the presenter's query socket: a reply it accepts has a believable screen, busy and
// need-password value and a description of at most 255 bytes; anything else is refused without a trace.
#include "common/net/DiscoveryReplyCheck.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
