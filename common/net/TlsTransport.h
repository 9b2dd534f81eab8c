#pragma once
// TlsTransport: a TLS 1.3 session (TlsSession) over a TCP stream it owns (a TcpTransport, whose owner it is), as a
// ByteTransport: the connection above sends and receives plain bytes, the TCP stream carries records. The TCP
// socket's own readiness drives everything: the handshake reads what the socket has and writes what the session
// answers; a receive decrypts as much as the socket gives; a send encrypts and hands the records to the TCP
// transport's pending send buffer (bounded there, ByteTransport.h), never waiting.
//
// Roles:
//   - Server: made over an accepted TCP transport (a listener's, FirstByteListener.h); its handshake starts with
//     the bytes the stream brings.
//   - Client: made with a pin check, then Connect: the TCP connect, then the handshake, during which the server's
//     key hash goes to the check (TlsSession.h); a refusal ends the attempt before any application byte is sent.
//   Either way the owner hears OnTransportConnectResult once the attempt is over: 0 when the handshake is done (the
//   connected flag is set already), or the errno value of the failure (TlsSession::kRefusedKey,
//   TlsSession::kProtocolError, ECONNRESET for a stream that ended in the handshake, or the TCP connect's own), and
//   then the stream is closed and no close event follows.
//
// Once connected: the peer's close_notify, its alert or bytes that are no TLS end the connection as a close
// (OnTransportClose with 0 for close_notify, kProtocolError otherwise), as does the TCP stream's end; Receive
// returns 0 (close) or -1 with errno EPROTO (failure) from then on. ShutdownSending and Close send the
// close_notify first.
//
// Threads (ByteTransport.h): one session lock over the session and both directions; every receive, send, shutdown,
// close and handshake step takes it, and the TCP transport's calls are made under it (its own locks nest inside,
// never the other way round). Events go to the owner outside it. While decrypted bytes or undecrypted records that
// no socket readiness stands for remain after the owner's receive event, the transport raises the event again with
// a posted call. The pin check runs under the session lock on the owning thread: it must not call the transport.

#include "common/net/ByteTransport.h"
#include "common/net/TcpTransport.h"
#include "common/net/TlsSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TlsTransport final : public ByteTransport, private ByteTransportOwner {
public:
    // The server side over an accepted, connected TCP transport. Null when the context is no server context or
    // the session cannot be made.
    static std::unique_ptr<TlsTransport> Server(std::shared_ptr<TlsContext> context, std::unique_ptr<TcpTransport> tcp);
    // The client side, connected with Connect.
    TlsTransport(std::shared_ptr<TlsContext> clientContext, TlsSession::PinCheck check);
    ~TlsTransport() override;

    // A fresh TCP socket connecting to host:port, then the handshake; as TcpTransport's Create and Connect (0 with
    // EWOULDBLOCK while it runs; the result comes as OnTransportConnectResult). 0 with errno at once otherwise.
    int Connect(const char* host, unsigned port);
    // The server's key hash, once its certificate has arrived (client side).
    bool PeerKeyHash(KeyHash& hash) const;
    // The handshake is over and succeeded.
    bool Established() const;
    // TlsSession::ExportKeyingMaterial, under the session lock.
    bool ExportKeyingMaterial(std::string_view label, uint8_t* out, size_t count) const;
    // What ALPN chose (TlsSession::NegotiatedProtocol).
    std::string NegotiatedProtocol() const;

    void SetOwner(ByteTransportOwner* owner) override { m_owner = owner; }
    int Receive(void* buffer, int size) override;
    int Send(const void* bytes, int count) override;
    int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) override;
    bool SendWrittenInPlace(size_t room, InPlaceWriter write) override;
    void ShutdownSending() override;
    void Close() override;
    void FatalError(int error) override;
    void DiscardPending() override;
    int Connected() const override { return m_connected.load(); }
    void SetConnected(int connected) override { m_connected.store(connected); }
    bool IsOpen() const override { return m_tcp->IsOpen(); }
    size_t PendingByteCount() const override { return m_tcp->PendingByteCount(); }
    int SendPending() const override { return m_tcp->SendPending(); }
    void Post(std::function<void()> call) override { m_tcp->Post(std::move(call)); }
    int SetOption(int level, int name, int value) override { return m_tcp->SetOption(level, name, value); }
    PeerIdentity Peer() const override { return m_tcp->Peer(); }

private:
    // One TLS record's worth of plain bytes; a message's header goes out in the record of its payload's start.
    static constexpr size_t kRecordPlainBytes = 16384;
    // What one read of the TCP stream takes: a whole largest record.
    static constexpr size_t kReadChunk = 16384 + 256;

    TlsTransport(std::shared_ptr<TlsContext> context, std::unique_ptr<TcpTransport> tcp);

    void OnTransportReceive(int error) override;
    void OnTransportConnectResult(int error) override;
    void OnTransportClose(int error) override;

    // Reads what the TCP stream has into the session and steps the handshake; tells the owner when it is over.
    void HandshakeStep();
    // The handshake failed with `error`: the stream closes (after the alert) and the owner hears the result.
    void EndAttempt(int error);
    // The owner's receive event, and again later while the session holds input.
    void DeliverReceive();
    void PostReceiveWhileInputHeld();
    // Tells the owner the close once per connection (posted: it never runs inside a call of the owner's).
    void PostClose(int error);
    void TellClose(int error);
    // Session lock held: hands every record the session wrote to the TCP transport. Its result, as Send's.
    int FlushLocked();
    bool WritableLocked() const;
    void SendCloseNotifyLocked();

    ByteTransportOwner* m_owner = nullptr;
    std::shared_ptr<TlsContext> m_context;
    TlsSession::PinCheck m_check;

    mutable std::mutex m_session; // the session lock
    std::unique_ptr<TlsSession> m_tls;
    bool m_handshaking = false;
    bool m_ended = false; // the peer closed or the session failed: no more reading
    int m_endError = 0;
    bool m_closeNotifySent = false;
    std::vector<uint8_t> m_scratch; // plain bytes gathered for one write
    uint8_t m_readChunk[kReadChunk];

    std::atomic<int> m_connected{0};
    std::atomic<bool> m_closeTold{false};
    std::atomic<bool> m_receivePosted{false};
    // Last, so it goes first: no event of the stream reaches a transport that is being destroyed.
    std::unique_ptr<TcpTransport> m_tcp;
};
