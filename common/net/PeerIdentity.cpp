/*
 * Takes a peer's identity from a socket address and prints it; the address stays in network byte
 * order, as inet_ntop expects, while the port is converted to host order.
 */
#include "common/net/PeerIdentity.h"

#include "common/net/SocketHeaders.h"

PeerIdentity::PeerIdentity(const sockaddr_in& from) : m_address(from.sin_addr.s_addr), m_port(ntohs(from.sin_port)) {}

std::string PeerIdentity::DottedAddress() const {
    if (!Known())
        return {};
    in_addr a{};
    a.s_addr = m_address;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a, text, sizeof text))
        return {};
    return text;
}

std::string PeerIdentity::Name() const {
    std::string name = DottedAddress();
    if (!name.empty() && m_port != 0)
        name += ":" + std::to_string(m_port);
    return name;
}
