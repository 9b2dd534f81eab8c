#include "presenter/DiscoveryQuerySocket.h"

#include "common/net/DiscoveryReplyCheck.h"
#include "presenter/StationAddressResolve.h"

#include "common/net/SocketSystem.h"

#include <cstring>

DiscoveryQuerySocket::~DiscoveryQuerySocket() {
    m_notifier.reset();
    if (m_fd >= 0)
        socketsystem::CloseSocket(m_fd);
}

bool DiscoveryQuerySocket::Create() {
    if (m_fd >= 0)
        return true;
    m_fd = socketsystem::OpenDatagram();
    if (m_fd < 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

void DiscoveryQuerySocket::SendQuery(const std::string& address, int port) {
    if (m_fd < 0)
        return;
    sockaddr_in to{};
    if (!ResolveStationAddress(address, port, to))
        return;
    discovery::Token token{};
    if (discovery::NewToken(token)) {
        m_token = token;
        const auto query = discovery::EncodeExtendedQuery(token);
        m_asking = socketsystem::SendTo(m_fd, query.data(), query.size(), to) == long(query.size());
    } else {
        m_token.reset();
        const char query = 'Q';
        m_asking = socketsystem::SendTo(m_fd, &query, 1, to) == 1;
    }
    m_askedAddress = to.sin_addr.s_addr;
    m_askedPort = to.sin_port;
    m_askedAt.start();
}

void DiscoveryQuerySocket::OnReadable() {
    // Drain everything that is queued; each datagram is at most 4096 bytes as far as the page cares.
    while (true) {
        std::vector<uint8_t> buf(4096);
        sockaddr_in from{};
        const long n = socketsystem::ReceiveFrom(m_fd, buf.data(), buf.size(), from);
        if (n < 0)
            return; // would block, or an error such as a refused port: ignored
        // Only the station that was asked answers, and only for a while; the rest is someone else's datagram.
        if (!m_asking || from.sin_addr.s_addr != m_askedAddress || from.sin_port != m_askedPort ||
            m_askedAt.elapsed() > discovery::kReplyWindowMs)
            continue;
        buf.resize(size_t(n));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        if (m_handler && n > 0)
            m_handler(text, buf);
    }
}
