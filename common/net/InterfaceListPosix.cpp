/*
 * Reads the interface list through getifaddrs, once as plain entries for the rules in
 * InterfaceAddresses.cpp and once as ready broadcast addresses. Each call takes a fresh snapshot,
 * copies what it needs and frees the system's list before returning.
 */
#include "common/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace netaddr {

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    std::vector<InterfaceAddress> list;
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return list;
    for (const ifaddrs* it = head; it; it = it->ifa_next) {
        // getifaddrs may report an interface without an address; there is no family to read then.
        if (!it->ifa_addr)
            continue;
        InterfaceAddress entry;
        entry.interfaceName = it->ifa_name ? it->ifa_name : "";
        // Up and with a link: an idle bridge (docker0) or an unplugged cable has no presenter behind it.
        entry.up = (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        entry.ipv4 = it->ifa_addr->sa_family == AF_INET;
        // The cast is valid only for AF_INET; entries of other families keep address 0 and are
        // told apart by `ipv4`.
        if (entry.ipv4)
            entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        list.push_back(entry);
    }
    freeifaddrs(head);
    return list;
}

std::vector<std::string> BroadcastAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // The family is tested before the cast below, and the flag before ifa_broadaddr, which
        // shares its storage with the point-to-point peer address on some systems.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr, text, sizeof text);
        // A linear search instead of sorting keeps the system's order.
        bool seen = false;
        for (const auto& a : out)
            seen = seen || a == text;
        if (!seen)
            out.push_back(text);
    }
    freeifaddrs(list);
    return out;
}

} // namespace netaddr
