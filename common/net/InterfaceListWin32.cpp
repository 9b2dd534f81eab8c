/*
 * Lists addresses and broadcast targets from GetAdaptersAddresses. Both functions fetch the
 * adapters into one byte buffer and walk two nested linked lists, adapters and their unicast
 * addresses, whose pointers lead into that buffer. It therefore has to live as long as the walk. A
 * failed fetch shows up as an empty buffer and ends in an empty result.
 */
#include "common/net/InterfaceAddresses.h"
#include "common/net/SocketHeaders.h"

#include <iphlpapi.h>

namespace netaddr {

namespace {

// The adapters with their addresses, or an empty buffer.
std::vector<unsigned char> AdapterList() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list's size is known only after asking; an adapter added in between asks for more once again.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // Starting from ERROR_BUFFER_OVERFLOW lets the loop run the first time. Each overflow writes
    // the needed size into `size`, which the next resize uses; after three tries the fetch counts
    // as failed.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Any other outcome, such as no addresses found, also empties the buffer, so FirstAdapter
    // never hands out a pointer to unfilled memory.
    if (result != NO_ERROR)
        buffer.clear();
    return buffer;
}

// The result points into `buffer` and is valid only while that vector is alive and unchanged.
const IP_ADAPTER_ADDRESSES* FirstAdapter(const std::vector<unsigned char>& buffer) {
    return buffer.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
}

} // namespace

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    std::vector<InterfaceAddress> list;
    const std::vector<unsigned char> buffer = AdapterList();
    for (auto* adapter = FirstAdapter(buffer); adapter; adapter = adapter->Next) {
        char name[256] = {};
        // One byte less than the array is offered, so the zeroed last byte keeps the name
        // terminated even when a long one does not fit.
        if (adapter->FriendlyName)
            WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, name, sizeof name - 1, nullptr, nullptr);
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address)
                continue;
            InterfaceAddress entry;
            entry.interfaceName = name;
            // Up means operational: a disconnected cable or a disabled adapter has no presenter behind it.
            entry.up = adapter->OperStatus == IfOperStatusUp;
            entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            entry.ipv4 = address->sa_family == AF_INET;
            // Converted to host order, which the rules and FormatIpv4 expect; other families keep
            // address 0.
            if (entry.ipv4)
                entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            list.push_back(entry);
        }
    }
    return list;
}

std::vector<std::string> BroadcastAddresses() {
    std::vector<std::string> out;
    const std::vector<unsigned char> buffer = AdapterList();
    for (auto* adapter = FirstAdapter(buffer); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET)
                continue;
            const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
            const std::optional<uint32_t> broadcast = SubnetBroadcast(host, unicast->OnLinkPrefixLength);
            if (!broadcast)
                continue;
            const std::string text = FormatIpv4(*broadcast);
            bool seen = false;
            for (const auto& a : out)
                seen = seen || a == text;
            if (!seen)
                out.push_back(text);
        }
    }
    return out;
}

} // namespace netaddr
