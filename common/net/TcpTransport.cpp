#include "common/net/TcpTransport.h"

#include "common/net/SocketHeaders.h"

PeerIdentity TcpTransport::Peer() const {
    std::string address;
    unsigned port = 0;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (!m_socket.GetPeerName(address, port) || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        return PeerIdentity();
    peer.sin_port = htons(static_cast<uint16_t>(port));
    return PeerIdentity(peer);
}

void TcpTransport::OnSocketClose(int error) {
    if (m_owner) {
        m_owner->OnTransportClose(error);
        return;
    }
    // Nobody to hand the close to: end the stream as a plain socket does.
    m_socket.ShutdownSending();
    m_socket.Close();
}
