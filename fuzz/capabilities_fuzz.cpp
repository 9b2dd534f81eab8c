// Capability records and code messages as a peer may send them: the parsers on arbitrary bytes. An accepted
// record holds an announceable name and builds into a record that parses back to the same fields; any text made
// announceable is announceable.
#include "common/net/Capabilities.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint16_t code = 0;
    if (wire::ParseCodeMessage(data, size, &code) !=
        (size >= wire::kCodeMessageSize && size <= wire::kCodeMessageMaxSize))
        std::abort();
    const std::string name = wire::DisplayNameFrom(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!wire::IsValidDisplayName(name))
        std::abort();

    wire::Capabilities parsed;
    if (!wire::ParseCapabilities(data, size, &parsed))
        return 0;
    if (size < wire::kCapabilityRecordMinSize || size > wire::kCapabilityRecordMaxSize || parsed.version == 0 ||
        !wire::IsValidDisplayName(parsed.name))
        std::abort();
    const std::vector<uint8_t> rebuilt = wire::BuildCapabilities(parsed);
    wire::Capabilities again;
    if (!wire::ParseCapabilities(rebuilt.data(), rebuilt.size(), &again) || again.version != parsed.version ||
        again.features != parsed.features || again.name != parsed.name)
        std::abort();
    return 0;
}
