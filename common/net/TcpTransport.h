#pragma once
// TcpTransport: the plain TCP byte stream, a BufferedSocket (a sender never blocks; unsent bytes wait in order in
// a pending buffer bounded at 64 MiB, past which the connection fails with ENOBUFS) behind the ByteTransport calls.
// Its two directions share no state, so it keeps the socket's finer locks: senders take the send-buffer lock, the
// owning thread reads without one (ByteTransport.h has the rules).
//
// A transport handed out by TcpListener is connected already; one made for connecting is Created and Connected
// here, its result coming to the owner as OnTransportConnectResult. It may be created and connected again after a
// close.

#include "common/net/BufferedSocket.h"
#include "common/net/ByteTransport.h"

#include <string>

class TcpTransport final : public ByteTransport, private BufferedSocketOwner {
public:
    TcpTransport() = default;

    // StreamSocket's calls for making the stream: a fresh socket, a connect, or an accepted handle taken over.
    int Create(unsigned port = 0, const char* address = nullptr) { return m_socket.Create(port, address); }
    int Connect(const char* host, unsigned port) { return m_socket.Connect(host, port); }
    int Attach(SocketHandle handle) { return m_socket.Attach(handle); }
    // The socket itself: for a listener to accept into, and for what needs its other calls.
    BufferedSocket& Socket() { return m_socket; }
    const BufferedSocket& Socket() const { return m_socket; }

    void SetOwner(ByteTransportOwner* owner) override { m_owner = owner; }
    int Receive(void* buffer, int size) override { return m_socket.Receive(buffer, size); }
    int Send(const void* bytes, int count) override { return m_socket.Send(bytes, count); }
    int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) override {
        return m_socket.SendPair(first, firstCount, second, secondCount);
    }
    bool SendWrittenInPlace(size_t room, InPlaceWriter write) override {
        return m_socket.SendWrittenInPlace(room, write);
    }
    void ShutdownSending() override { m_socket.ShutdownSending(); }
    void Close() override { m_socket.Close(); }
    void FatalError(int error) override { m_socket.FatalSocketError(error); }
    void DiscardPending() override { m_socket.DiscardPending(); }
    int Connected() const override { return m_socket.Connected(); }
    void SetConnected(int connected) override { m_socket.SetConnected(connected); }
    bool IsOpen() const override { return m_socket.IsOpen(); }
    size_t PendingByteCount() const override { return m_socket.PendingByteCount(); }
    int SendPending() const override { return m_socket.SendPending(); }
    void Post(std::function<void()> call) override { m_socket.Post(std::move(call)); }
    int SetOption(int level, int name, int value) override { return m_socket.SetOption(level, name, value); }
    PeerIdentity Peer() const override;

private:
    void OnSocketReceive(int error) override {
        if (m_owner)
            m_owner->OnTransportReceive(error);
    }
    void OnSocketConnectResult(int error) override {
        if (m_owner)
            m_owner->OnTransportConnectResult(error);
    }
    void OnSocketClose(int error) override;

    ByteTransportOwner* m_owner = nullptr;
    // Last, so it goes first: no notification reaches a transport that is being destroyed.
    BufferedSocket m_socket{*this};
};
