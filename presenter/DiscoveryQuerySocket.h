#pragma once
// The General page's UDP socket for discovery queries: sends the extended query (a fresh random token each time;
// older stations answer it as their one-byte query) to an address and hands the page
// the datagrams that answer it: those from the address and port that were asked, within 2 s of the query. Anything
// else that reaches the socket (another host, a late or stray datagram) is dropped. Notifications arrive on the
// creating thread.

#include "common/net/DiscoveryDatagram.h"
#include "common/net/SocketHandle.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <optional>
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
    // Sends "Q" to a dotted address or a host name; a name that does not resolve sends nothing. The answer is
    // awaited from that address only; a new query replaces the one before.
    void SendQuery(const std::string& address, int port);
    void SetReplyHandler(ReplyHandler handler) { m_handler = std::move(handler); }
    // The token of the query under way (an extended one, DiscoveryDatagram.h); none when the system's random
    // generator gave none and the one-byte query went out.
    const std::optional<discovery::Token>& AskedToken() const { return m_token; }

private:
    void OnReadable();

    SocketHandle m_fd = kNoSocket;
    bool m_asking = false;
    uint32_t m_askedAddress = 0; // network order
    uint16_t m_askedPort = 0;    // network order
    QElapsedTimer m_askedAt;
    std::optional<discovery::Token> m_token;
    std::unique_ptr<QSocketNotifier> m_notifier;
    ReplyHandler m_handler;
};
