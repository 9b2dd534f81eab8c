/*
 * Fills in an IPv4 socket address, trying the text as a dotted address first so only other text
 * reaches the resolver.
 */
#include "presenter/StationAddressResolve.h"

#include "common/net/SocketSystem.h"

bool ResolveStationAddress(const std::string& address, int port, sockaddr_in& to) {
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1)
        return true;
    return socketsystem::ResolveIPv4(address.c_str(), to.sin_addr);
}
