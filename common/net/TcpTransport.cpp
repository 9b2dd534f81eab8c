#include "common/net/TcpTransport.h"

#include <netinet/in.h>
#include <sys/socket.h>

PeerIdentity TcpTransport::Peer() const {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int handle = m_socket.Handle();
    if (handle < 0 || ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET)
        return PeerIdentity();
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
