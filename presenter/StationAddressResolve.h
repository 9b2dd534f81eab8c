#pragma once
// The IPv4 socket address of a station given as a dotted address or as a host name (the first IPv4 address the
// name resolves to), with the port.

#include "common/net/SocketHeaders.h"

#include <string>

// False when the address is neither a dotted IPv4 address nor a name that resolves to one.
bool ResolveStationAddress(const std::string& address, int port, sockaddr_in& to);
