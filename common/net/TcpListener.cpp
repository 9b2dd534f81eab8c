#include "common/net/TcpListener.h"

#include "common/net/TcpTransport.h"

int TcpListener::Open(unsigned port, const char* address, int backlog) {
    // Bound explicitly even for any free port (0), so that it is bound with SO_REUSEADDR as a given port is: a
    // listener opened again on the port it got can have it while old connections linger.
    if (!Create(port, address && *address ? address : "0.0.0.0"))
        return 0;
    if (!Listen(backlog)) {
        StreamSocket::Close();
        return 0;
    }
    return 1;
}

void TcpListener::OnAccept(int error) {
    if (error != 0)
        return;
    auto transport = std::make_unique<TcpTransport>();
    if (!Accept(transport->Socket()))
        return;
    if (m_accepted)
        m_accepted(std::move(transport));
}
