#include "station/DiscoveryResponder.h"

#include "station/StationSettings.h"

#include <QSocketNotifier>

#include <chrono>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

DiscoveryResponder::DiscoveryResponder(ChannelCount channelCount, QObject* parent)
    : QObject(parent), m_channelCount(std::move(channelCount)) {}

DiscoveryResponder::~DiscoveryResponder() {
    Close();
}

void DiscoveryResponder::Close() {
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int32_t DiscoveryResponder::ComputeBusy(int multiScreen, int channelCount) {
    if (multiScreen != 0)
        return channelCount >= 4 ? 1 : 0;
    return channelCount;
}

int DiscoveryResponder::Create(uint16_t port, int screenWidth, int screenHeight, in_addr_t bindAddress) {
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = bindAddress;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return 0;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
    m_screenWidth = screenWidth;
    m_screenHeight = screenHeight;
    RefreshReply();

    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return 1;
}

void DiscoveryResponder::RefreshReply() {
    // The settings are read as they are now, so a Setup OK reaches the very next query.
    discovery::DiscoveryReply reply;
    reply.width = m_screenWidth;
    reply.height = m_screenHeight;
    reply.needPassword = StationSettings::NeedPassword();
    reply.description = StationSettings::Description();
    reply.busy = ComputeBusy(StationSettings::MultiScreen(), m_channelCount ? m_channelCount() : 0);
    m_reply = discovery::EncodeReply(reply);
}

void DiscoveryResponder::OnReadable() {
    // Every queued datagram is handled, but a flood cannot keep the main thread here for long. The reply is made
    // from the settings once per batch: nothing on this thread can change them between two of its datagrams.
    bool replyFresh = false;
    for (int i = 0; i < 64 && m_fd >= 0; ++i) {
        uint8_t buffer[discovery::kStationReceiveSize];
        sockaddr_in sender{};
        socklen_t senderLen = sizeof sender;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // would-block or an error: nothing more to read now
        }
        if (!discovery::IsQuery(buffer, size_t(n)) || senderLen < sizeof sender || sender.sin_family != AF_INET)
            continue;
        if (!m_rateLimit.Allow(PeerIdentity(sender), SteadyMilliseconds()))
            continue;
        if (!replyFresh) {
            RefreshReply();
            replyFresh = true;
        }
        // A failed send is not reported: the presenter just sees no answer.
        (void)::sendto(m_fd, m_reply.data(), m_reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                       sizeof sender);
    }
}
