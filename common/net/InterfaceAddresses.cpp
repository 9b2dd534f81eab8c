/*
 * Holds the address rules shared by the platform listings: computing a subnet's broadcast address,
 * formatting, and picking what a presenter can connect to. All work on host-order integers, so the
 * first octet is the top byte, and none asks the system for anything.
 */
#include "common/net/InterfaceAddresses.h"

#include <algorithm>

namespace netaddr {

std::optional<uint32_t> SubnetBroadcast(uint32_t address, unsigned prefixLength) {
    if (prefixLength > 30)
        return std::nullopt;
    const uint32_t hostBits = prefixLength == 0 ? ~0u : (~0u >> prefixLength);
    return address | hostBits;
}

std::string FormatIpv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::vector<std::string> ReachableAddresses(const std::vector<InterfaceAddress>& list) {
    std::vector<uint32_t> picked;
    for (const InterfaceAddress& entry : list) {
        if (!entry.ipv4 || !entry.up || entry.loopback || (entry.address >> 24) == 127)
            continue;
        picked.push_back(entry.address);
    }
    // Numeric order: the same list every time, whatever order the system reports its interfaces in.
    std::sort(picked.begin(), picked.end());
    // std::unique removes only neighbouring duplicates, so it depends on the sort before it.
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    std::vector<std::string> out;
    for (uint32_t address : picked)
        out.push_back(FormatIpv4(address));
    return out;
}

std::string AddressesWithPort(const std::vector<std::string>& addresses, unsigned port) {
    std::string out;
    for (const std::string& address : addresses)
        out += (out.empty() ? "" : ", ") + address + ":" + std::to_string(port);
    return out;
}

} // namespace netaddr
