#include "presenter/DiscoveryQuerySocket.h"

#include "common/net/DiscoveryReplyCheck.h"
#include "presenter/StationAddressResolve.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

DiscoveryQuerySocket::~DiscoveryQuerySocket() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DiscoveryQuerySocket::Create() {
    if (m_fd >= 0)
        return true;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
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
        m_asking = ::sendto(m_fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                   ssize_t(query.size());
    } else {
        m_token.reset();
        const char query = 'Q';
        m_asking = ::sendto(m_fd, &query, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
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
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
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
