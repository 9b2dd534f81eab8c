#pragma once
// PeerIdentity: who is at the other end of a connection or sent a datagram, as the station's admission, its
// password backoff and its discovery limits key their tables on. The identity is the peer's IPv4 host address
// (network byte order); the port it came from is carried for printing only and is no part of the identity, so a
// presenter that reconnects from a new port meets its own place in the wait list and its own backoff again.
// The address 0 stands for an unknown peer.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct sockaddr_in;

class PeerIdentity {
public:
    PeerIdentity() = default;
    // An address in network byte order (as in sin_addr.s_addr), and optionally the port in host byte order.
    explicit PeerIdentity(uint32_t address, uint16_t port = 0) : m_address(address), m_port(port) {}
    // The sender of a datagram, or the far end of a stream socket as getpeername gives it.
    explicit PeerIdentity(const sockaddr_in& from);

    bool Known() const { return m_address != 0; }
    uint32_t Address() const { return m_address; }
    uint16_t Port() const { return m_port; }
    // "10.0.0.2"; empty for an unknown peer.
    std::string DottedAddress() const;
    // "10.0.0.2:50412", or the dotted address alone when the port is not known; empty for an unknown peer.
    std::string Name() const;

    bool operator==(const PeerIdentity& other) const { return m_address == other.m_address; }
    std::strong_ordering operator<=>(const PeerIdentity& other) const { return m_address <=> other.m_address; }

private:
    uint32_t m_address = 0;
    uint16_t m_port = 0;
};

template <> struct std::hash<PeerIdentity> {
    size_t operator()(const PeerIdentity& peer) const noexcept { return std::hash<uint32_t>{}(peer.Address()); }
};
