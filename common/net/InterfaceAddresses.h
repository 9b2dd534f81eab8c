#pragma once
// The machine's interface addresses, as the operating system lists them (getifaddrs on POSIX
// systems, GetAdaptersAddresses on Windows: InterfaceListPosix.cpp, InterfaceListWin32.cpp), and the rules that pick
// the ones a presenter can connect to. The rules are plain functions over a list, so they are tested without a network.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace netaddr {

struct InterfaceAddress {
    std::string interfaceName;
    bool up = false;       // the interface is up and has a link (IFF_UP and IFF_RUNNING)
    bool loopback = false; // the interface is a loopback one
    bool ipv4 = false;     // the entry is an IPv4 address (others are listed but never shown)
    uint32_t address = 0;  // IPv4 address in host byte order
};

// Lists every address of every interface; empty when the list cannot be had.
std::vector<InterfaceAddress> ListInterfaceAddresses();

// The broadcast address of the subnet of a host-order IPv4 address with the given prefix length (its host bits all
// ones); nothing for a prefix of 31 or 32 bits, whose subnets have no broadcast address, or above.
std::optional<uint32_t> SubnetBroadcast(uint32_t address, unsigned prefixLength);

// The broadcast address of every IPv4 interface that is up and can broadcast, each once, in the system's order:
// where a presenter's Find sends its query.
std::vector<std::string> BroadcastAddresses();

// Where a station's parts take the list from: the real one, or a fixed list in tests.
using InterfaceAddressSource = std::function<std::vector<InterfaceAddress>()>;

// Dotted quad of a host-order IPv4 address.
std::string FormatIpv4(uint32_t address);

// The addresses presenters can use: every IPv4 address of an interface that is up, loopback interfaces and
// 127.0.0.0/8 left out, each once, in numeric order.
std::vector<std::string> ReachableAddresses(const std::vector<InterfaceAddress>& list);

// "10.0.0.5:9779, 192.168.1.20:9779"; empty for no addresses.
std::string AddressesWithPort(const std::vector<std::string>& addresses, unsigned port);

} // namespace netaddr
