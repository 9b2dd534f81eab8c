#pragma once
// TcpListener: a listening TCP socket that accepts one pending connection per readiness notification (the
// notification repeats while more wait) and hands each out as a connected TcpTransport. Owning thread only.

#include "common/net/ConnectionListener.h"
#include "common/net/StreamSocket.h"

class TcpListener final : public ConnectionListener, private StreamSocket {
public:
    explicit TcpListener(Accepted accepted) : m_accepted(std::move(accepted)) {}

    int Open(unsigned port, const char* address, int backlog) override;
    void Close() override { StreamSocket::Close(); }
    int GetSockName(std::string& address, unsigned& port) const override {
        return StreamSocket::GetSockName(address, port);
    }

private:
    void OnAccept(int error) override;

    Accepted m_accepted;
};
