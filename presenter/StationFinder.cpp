#include "presenter/StationFinder.h"

#include "common/net/DiscoveryReplyCheck.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

StationFinder::~StationFinder() {
    CloseSocket();
}

void StationFinder::CloseSocket() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::vector<std::string> StationFinder::BroadcastAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr, text, sizeof text);
        bool seen = false;
        for (const auto& a : out)
            seen = seen || a == text;
        if (!seen)
            out.push_back(text);
    }
    freeifaddrs(list);
    return out;
}

bool StationFinder::Start(int port, int64_t nowMs, int64_t listenMs) {
    CloseSocket();
    m_found.clear();
    const auto targets = BroadcastAddresses();
    if (targets.empty())
        return false;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    const int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const auto query = discovery::EncodeQuery();
    for (const auto& t : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, t.c_str(), &to.sin_addr);
        ::sendto(m_fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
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
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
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
