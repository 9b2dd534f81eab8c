/*
 * Copies the system's interface list into plain entries, then filters, sorts and formats them for
 * display. Addresses are held in host byte order throughout, so shifts pick out octets and numeric
 * order matches dotted-quad order.
 */
#include "common/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace netaddr {

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    std::vector<InterfaceAddress> list;
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return list;
    for (const ifaddrs* it = head; it; it = it->ifa_next) {
        // getifaddrs may report an interface without an address, and the family test below reads
        // through this pointer.
        if (!it->ifa_addr)
            continue;
        InterfaceAddress entry;
        entry.interfaceName = it->ifa_name ? it->ifa_name : "";
        // Up and with a link: an idle bridge (docker0) or an unplugged cable has no presenter behind it.
        entry.up = (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entry.ipv4 = it->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4)
            entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        list.push_back(entry);
    }
    // The entries own copies of the name and address, so nothing in the result points into the
    // freed list.
    freeifaddrs(head);
    return list;
}

std::string FormatIpv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::vector<std::string> ReachableAddresses(const std::vector<InterfaceAddress>& list) {
    std::vector<uint32_t> picked;
    for (const InterfaceAddress& entry : list) {
        // The test for 127 also drops such an address on an interface that lacks the loopback
        // flag.
        if (!entry.ipv4 || !entry.up || entry.loopback || (entry.address >> 24) == 127)
            continue;
        picked.push_back(entry.address);
    }
    // Numeric order: the same list every time, whatever order the system reports its interfaces in.
    std::sort(picked.begin(), picked.end());
    // unique removes only adjacent duplicates, so it depends on the sort above.
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    std::vector<std::string> out;
    for (uint32_t address : picked)
        out.push_back(FormatIpv4(address));
    return out;
}

std::string AddressesWithPort(const std::vector<std::string>& addresses, unsigned port) {
    std::string out;
    // The separator goes before each address but the first, so none trails.
    for (const std::string& address : addresses)
        out += (out.empty() ? "" : ", ") + address + ":" + std::to_string(port);
    return out;
}

} // namespace netaddr
