#include "common/net/TcpListener.h"

#include "common/net/TcpTransport.h"

int TcpListener::Open(unsigned port, const char* address, int backlog) {
    if (!Create(port, address))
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
