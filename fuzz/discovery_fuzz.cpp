// Discovery datagrams as they arrive from the network: the query test and the reply parser on arbitrary bytes.
// A parsed reply must encode and parse back to the same fields, with the description cut to 255 bytes.
#include "common/net/DiscoveryDatagram.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)discovery::IsQuery(data, size);
    discovery::DiscoveryReply reply;
    if (!discovery::ParseReply(data, size, &reply))
        return 0;
    if (reply.description.size() > discovery::kDescriptionField)
        std::abort();
    discovery::ReplyBytes bytes = discovery::EncodeReply(reply);
    discovery::DiscoveryReply again;
    if (!discovery::ParseReply(bytes.data(), bytes.size(), &again))
        std::abort();
    if (again.width != reply.width || again.height != reply.height || again.busy != reply.busy ||
        again.needPassword != reply.needPassword ||
        again.description != reply.description.substr(0, discovery::kDescriptionMaxBytes))
        std::abort();
    return 0;
}
