#pragma once
// The station's side of projector discovery: a UDP socket on port 7025 that answers every query datagram ("Q"
// first) with the 276-byte reply, sent back to the query's source address and port, within the rate limits of
// DiscoveryRateLimit. An extended query (DiscoveryDatagram.h) gets the extended reply instead, echoing its token
// and carrying the station's key hash, within a budget of its own. Replies to forged senders that do not exist
// wait in the kernel and fill the socket's send buffer; once it is half full, each reply goes from a socket of
// its own on the same port, so a real presenter is still answered.
//
// The screen size is taken once, at Create; need password, description and busy are read for every query from the
// settings as they are then and from the number of connected presenters. Runs on the thread that created it (its socket
// notifications arrive there through Qt's event loop).

#include "common/net/DiscoveryDatagram.h"
#include "station/DiscoveryRateLimit.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <vector>

class QSocketNotifier;

class DiscoveryResponder : public QObject {
    Q_OBJECT
public:
    // Gives the current number of presenters in the channel list (read without a lock: a stale value only affects
    // the busy field of one reply).
    using ChannelCount = std::function<int()>;

    explicit DiscoveryResponder(ChannelCount channelCount, QObject* parent = nullptr);
    ~DiscoveryResponder() override;
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds the socket (all local addresses unless told otherwise) and fills the reply. 1 on success, 0 when the
    // socket cannot be had; the station then works without discovery.
    int Create(uint16_t port, int screenWidth, int screenHeight, in_addr_t bindAddress = htonl(INADDR_ANY));
    bool IsCreated() const { return m_fd >= 0; }
    // The port actually bound (useful when Create was given port 0).
    uint16_t Port() const { return m_port; }

    // The key presenters pin: extended replies carry its hash from now on (without it they carry none).
    void SetStationKey(const discovery::StationKeyHash& key) { m_key = key; }

    // busy for n presenters under the current MultiScreen setting: on → 1 from 4 presenters up, off → n.
    static int32_t ComputeBusy(int multiScreen, int channelCount);

    // Replies that went from a socket of their own because the shared one's send buffer was half full.
    uint64_t OwnSocketReplies() const { return m_ownSocketReplies; }

private:
    void OnReadable();
    void HandleDatagram(const uint8_t* data, size_t size, const sockaddr_in& sender);
    void SendReply(const uint8_t* data, size_t size, const sockaddr_in& to);
    void RefreshReply();
    void Close();

    ChannelCount m_channelCount;
    int m_fd = -1;
    uint16_t m_port = 0;
    in_addr_t m_bindAddress = 0;
    int m_sendBuffer = 0; // the shared socket's send buffer, in bytes
    bool m_replyFresh = false;
    uint64_t m_ownSocketReplies = 0;
    struct StrayQuery {
        std::vector<uint8_t> bytes;
        sockaddr_in from{};
    };
    std::vector<StrayQuery> m_strayQueries;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    discovery::ReplyBytes m_reply{};
    bool m_secureOnly = false;      // told in extended replies (older presenters cannot speak encrypted anyway)
    DiscoveryRateLimit m_rateLimit; // queries over the rate are read and left unanswered
    // Extended queries have a budget of their own, kept per address and port: forged one-byte queries cannot use
    // it up, and forged extended ones only from the sources they name.
    DiscoveryRateLimit m_extendedRateLimit{DiscoveryRateLimit::Unamplified()};
    std::optional<discovery::StationKeyHash> m_key;
};
