#pragma once
// The General page's UDP socket for discovery queries: sends the one-byte query to an address and hands every
// datagram that arrives to the page, with the sender's address. Notifications arrive on the creating thread.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DiscoveryQuerySocket : public QObject {
public:
    using ReplyHandler = std::function<void(const std::string& sender, const std::vector<uint8_t>& datagram)>;

    DiscoveryQuerySocket() = default;
    ~DiscoveryQuerySocket() override;

    // A UDP socket on any local port; false when it cannot be made.
    bool Create();
    bool IsCreated() const { return m_fd >= 0; }
    // Sends "Q" to a dotted address or a host name; a name that does not resolve sends nothing.
    void SendQuery(const std::string& address, int port);
    void SetReplyHandler(ReplyHandler handler) { m_handler = std::move(handler); }

private:
    void OnReadable();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    ReplyHandler m_handler;
};
