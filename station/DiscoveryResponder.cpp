#include "station/DiscoveryResponder.h"

#include "station/StationSettings.h"

#include <QSocketNotifier>

#include <chrono>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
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
    m_bindAddress = bindAddress;
    socklen_t bufferLength = sizeof m_sendBuffer;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_sendBuffer, &bufferLength) != 0)
        m_sendBuffer = 0;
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
    m_secureOnly = StationSettings::SecureOnly() != 0;
}

void DiscoveryResponder::OnReadable() {
    // Every queued datagram is handled, but a flood cannot keep the main thread here for long. The reply is made
    // from the settings once per batch: nothing on this thread can change them between two of its datagrams.
    m_replyFresh = false;
    for (int i = 0; i < 64 && m_fd >= 0; ++i) {
        uint8_t buffer[discovery::kStationReceiveSize];
        sockaddr_in sender{};
        socklen_t senderLen = sizeof sender;
        ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // would-block or an error: nothing more to read now
        }
        if (senderLen >= sizeof sender)
            HandleDatagram(buffer, size_t(n), sender);
    }
    // What reached a reply's own socket before it was connected was meant for this one.
    // Handling one may add more (up to the bound), so each is taken out of the list before it is handled.
    for (size_t i = 0; i < m_strayQueries.size(); ++i) {
        const StrayQuery query = std::move(m_strayQueries[i]);
        HandleDatagram(query.bytes.data(), query.bytes.size(), query.from);
    }
    m_strayQueries.clear();
}

void DiscoveryResponder::HandleDatagram(const uint8_t* data, size_t size, const sockaddr_in& sender) {
    if (!discovery::IsQuery(data, size) || sender.sin_family != AF_INET)
        return;
    discovery::Token token{};
    const bool extended = discovery::ParseExtendedQuery(data, size, &token);
    DiscoveryRateLimit& limit = extended ? m_extendedRateLimit : m_rateLimit;
    if (!limit.Allow(PeerIdentity(sender), SteadyMilliseconds()))
        return;
    if (!m_replyFresh) {
        RefreshReply();
        m_replyFresh = true;
    }
    if (extended) {
        const auto reply = discovery::EncodeExtendedReply(m_reply, token, m_key ? &*m_key : nullptr, m_secureOnly);
        SendReply(reply.data(), reply.size(), sender);
    } else {
        SendReply(m_reply.data(), m_reply.size(), sender);
    }
}

void DiscoveryResponder::SendReply(const uint8_t* data, size_t size, const sockaddr_in& to) {
    // A failed send is not reported: the presenter just sees no answer.
    int queued = 0;
    if (m_sendBuffer <= 0 || ::ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued < m_sendBuffer / 2) {
        (void)::sendto(m_fd, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return;
    }
    ++m_ownSocketReplies;
    // The shared send buffer is half full of replies that wait for addresses nobody answers for (forged senders on
    // the local network: each reply waits in the kernel until address resolution gives up, about 3 s). This reply
    // goes from a socket of its own on the same port, connected to the asker, so it never waits behind them.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1, off = 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_port);
    local.sin_addr.s_addr = m_bindAddress;
    // The shared socket allows a second one on its port only for the moment of this bind, so no other program (and
    // no second station) can take the port beside it otherwise.
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                       ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
    if (bound && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        (void)::send(fd, data, size, MSG_DONTWAIT);
        // Between its bind and its connect the socket may have taken queries meant for the shared one.
        for (int i = 0; i < 16; ++i) {
            StrayQuery stray;
            stray.bytes.resize(discovery::kStationReceiveSize);
            socklen_t length = sizeof stray.from;
            const ssize_t n = ::recvfrom(fd, stray.bytes.data(), stray.bytes.size(), 0,
                                         reinterpret_cast<sockaddr*>(&stray.from), &length);
            if (n < 0)
                break;
            stray.bytes.resize(size_t(n));
            if (m_strayQueries.size() < 64)
                m_strayQueries.push_back(std::move(stray));
        }
    }
    ::close(fd);
}
