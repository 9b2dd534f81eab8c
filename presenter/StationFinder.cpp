#include "presenter/StationFinder.h"

#include "common/net/DiscoveryReplyCheck.h"

#include "common/net/InterfaceAddresses.h"
#include "common/net/SocketSystem.h"

StationFinder::~StationFinder() {
    CloseSocket();
}

void StationFinder::CloseSocket() {
    if (m_fd >= 0)
        socketsystem::CloseSocket(m_fd);
    m_fd = -1;
}

std::vector<std::string> StationFinder::BroadcastAddresses() {
    return netaddr::BroadcastAddresses();
}

bool StationFinder::Start(int port, int64_t nowMs, int64_t listenMs) {
    CloseSocket();
    m_found.clear();
    const auto targets = BroadcastAddresses();
    if (targets.empty())
        return false;
    m_fd = socketsystem::OpenDatagram();
    if (m_fd < 0)
        return false;
    socketsystem::SetIntOption(m_fd, SOL_SOCKET, SO_BROADCAST, 1);
    const auto query = discovery::EncodeQuery();
    for (const auto& t : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, t.c_str(), &to.sin_addr);
        socketsystem::SendTo(m_fd, query.data(), query.size(), to);
    }
    m_deadline = nowMs + listenMs;
    return true;
}

void StationFinder::Accept(const std::string& address, const uint8_t* data, size_t size) {
    for (const auto& f : m_found)
        if (f.address == address)
            return;
    Found f;
    f.address = address;
    if (discovery::AcceptReply(data, size, &f.reply))
        m_found.push_back(std::move(f));
}

bool StationFinder::Poll(int64_t nowMs) {
    if (m_fd < 0)
        return false;
    uint8_t buf[discovery::kPresenterReceiveSize];
    while (true) {
        sockaddr_in from{};
        const long n = socketsystem::ReceiveFrom(m_fd, buf, sizeof buf, from);
        if (n < 0)
            break;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        if (n > 0)
            Accept(text, buf, size_t(n));
    }
    if (Done(nowMs)) {
        CloseSocket();
        return false;
    }
    return true;
}

std::string StationFinder::Describe(const Found& f) {
    return f.address + "  " + f.reply.description + "  " + std::to_string(f.reply.width) + "x" +
           std::to_string(f.reply.height) + "  " + (f.reply.busy ? "Busy" : "Free") +
           (f.reply.needPassword ? "  password" : "");
}
