#pragma once
// WebSocketTransport: a browser presenter's WebSocket (Qt's QWebSocket) as the ByteTransport under a channel's
// MessageConnection. The page sends the system's messages inside binary WebSocket messages; their payloads, put
// end to end, are the byte stream the connection frames. Each send of the connection (a header with its payload)
// goes out as one binary message. A text message is no part of the protocol and ends the connection, as bytes
// that are no TLS end a TLS one.
//
// What lies beneath (the TLS session and its socket pair, TransportSocketPair.h) is kept alive by the transport and
// goes with it. The peer is the browser's address as the TLS connection saw it, so admission and the password
// backoff treat a browser like any presenter from that address.
//
// Threads (ByteTransport.h): the QWebSocket lives on the owning thread; a send from another thread is handed to it
// by a queued call, under the transport's lock for the counters. Receive, Close and the events run on the owning
// thread.

#include "common/net/ByteTransport.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QWebSocket;
class TransportSocketPair;

class WebSocketTransport final : public QObject, public ByteTransport {
public:
    // The most bytes received and not yet read, and the most given to send and not yet written; past either the
    // transport fails (the page keeps a small window of frames in flight, so an honest one never comes near).
    static constexpr size_t kReceiveBound = size_t(8) << 20;
    static constexpr size_t kPendingBound = size_t(64) << 20;
    // A binary message holds at most one largest message of the system and its header, with room to spare.
    static constexpr qint64 kMaxIncomingMessage = 17 + 799000 + 64;

    // Takes an open WebSocket over the far end of `beneath`, whose transport (the TLS session) carries it; socket
    // options go to that transport's TCP socket. When this goes, what it sent last still reaches the browser: the
    // close frame is written and the pair lingers until its bytes are out.
    WebSocketTransport(std::unique_ptr<QWebSocket> socket, std::shared_ptr<TransportSocketPair> beneath,
                       PeerIdentity peer);
    ~WebSocketTransport() override;

    void SetOwner(ByteTransportOwner* owner) override { m_owner = owner; }
    int Receive(void* buffer, int size) override;
    int Send(const void* bytes, int count) override;
    int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) override;
    bool SendWrittenInPlace(size_t room, InPlaceWriter write) override;
    void ShutdownSending() override;
    void Close() override;
    void FatalError(int error) override;
    void DiscardPending() override {}
    int Connected() const override { return m_connected.load(); }
    void SetConnected(int connected) override { m_connected.store(connected); }
    bool IsOpen() const override { return m_open.load(); }
    size_t PendingByteCount() const override { return m_pending.load(); }
    int SendPending() const override { return m_pending.load() > 0 ? 1 : 0; }
    void Post(std::function<void()> call) override;
    int SetOption(int level, int name, int value) override;
    PeerIdentity Peer() const override { return m_peer; }

private:
    // Hands one whole binary message to the socket, on its thread.
    int SendMessageBytes(QByteArray bytes);
    void OnBinaryMessage(const QByteArray& message);
    void OnDisconnected();
    void DeliverReceive();
    void TellClose(int error);

    ByteTransportOwner* m_owner = nullptr;
    std::unique_ptr<QWebSocket> m_socket;
    std::shared_ptr<TransportSocketPair> m_beneath;
    PeerIdentity m_peer;

    std::mutex m_lock; // the received bytes; the socket is touched on its own thread only
    std::deque<QByteArray> m_received;
    size_t m_receivedOffset = 0; // into the first of m_received
    size_t m_receivedBytes = 0;
    bool m_peerClosed = false;
    int m_failure = 0;

    std::atomic<int> m_connected{1};
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_sendingShut{false};
    std::atomic<bool> m_closeTold{false};
    std::atomic<bool> m_receivePosted{false};
    std::atomic<size_t> m_pending{0};
};
