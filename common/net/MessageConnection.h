#pragma once
// MessageConnection: the framed connection both programs use. Each message goes out as a 17-byte MessageHeader
// followed by its payload; the incoming stream is cut back into messages by a MessageFramer. The connection owns
// its byte stream (a ByteTransport, which tells it what happens: plain TCP, or whatever a listener handed out) and
// its framer, and delivers to the MessageHandler it is given at construction: the connect result, every whole
// message, a broken stream and the close. The protocol on top (the station's channel, the presenter's connection)
// is that handler; the connection is not subclassed.
//
// Threads:
//   - The owning thread (the one that created or accepted the transport) runs every notification, every read, the
//     extraction of messages and every call of the handler.
//   - SendMessage, SendHeaderOnly, Connected, Close, SetOption, SendPending, PendingByteCount and Peer may be called
//     from any thread. A message's header and payload are handed to the transport in one call (SendPair, or
//     SendWrittenInPlace for a compressed one), so another sender's bytes never come between them.
//   - Locks: the receive lock guards the framer; the transport's own locks guard its side (ByteTransport.h: one
//     session lock over both directions where the transport keeps shared state). The receive lock is never held
//     while the transport is called, so no lock of the connection is ever taken inside one of the transport's, or
//     the other way round. No handler call is made with a lock held, so a handler may send.
//   - A compressed message is compressed straight into the transport's pending send buffer, under its send lock:
//     the owning thread's flush waits for it meanwhile.
//   - A handler returns from each call without running an event loop of its own: a prompt that a message calls
//     for is posted to run after the call (both programs do so), so one receive pass at a time takes messages.
//   - Close handling after a send failure on another thread is posted to the owning thread and runs outside every
//     lock of the connection.
//   - A handler must not destroy its connection inside one of its calls: the connection goes on using itself when
//     the call returns.
//
// A framing violation (MessageFramer.h says which bytes are one) empties the receive buffer and Closes the
// connection without close handling: the handler is told OnStreamBroken instead of OnConnectionClosed.

#include "common/net/ByteTransport.h"
#include "common/net/MessageFramer.h"
#include "common/net/MessageHandler.h"
#include "common/net/MessageRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class MessageConnection final : private ByteTransportOwner {
public:
    static constexpr size_t kReceiveReserve = MessageFramer::kReserve;
    static constexpr int kReadChunkSize = 4096;

    // A connection over `transport` that delivers to `handler` (not owned; it must outlive the connection). Without
    // one it makes a TcpTransport that holds no stream (a handler under test is then fed by hand).
    explicit MessageConnection(MessageHandler& handler, std::unique_ptr<ByteTransport> transport = nullptr);
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;

    // Bytes reserved for compressing n payload bytes: 256 + floor(1.2 n), and never more than the largest payload
    // (a compressed payload beyond that is refused anyway).
    static uint32_t SendCapacity(uint32_t n);

    // 1 when the message was handed to the transport, or dropped because the connection is not connected (then
    // nothing is compressed, buffered or sent); 0 for a null payload of n > 0 bytes, when the room for compressing
    // could not be had, compressing failed, or its payload would exceed 799000 bytes (a peer would take it for a
    // framing violation). The value field carries n.
    int SendMessage(uint16_t type, const void* payload, uint32_t n, bool compress = false, uint16_t extra = 0);
    // A message of just the header, sent without testing the connected flag (callers test it).
    void SendHeaderOnly(uint16_t type, uint32_t value, uint16_t extra = 0);

    // The receive pass, which the transport runs when bytes arrive and an owner may run itself (a pump on a timer):
    // reads everything available (ReadAvailable), then hands the handler every whole message it is ready for.
    void OnReceive(int error);
    // Close handling, which the transport runs when the peer closed or the connection failed and an owner may run
    // itself: sending shut down, Close, pending bytes dropped, the handler told, then Reset.
    void OnClose(int error);
    // Receive buffer emptied, then the transport closed (connected flag 0). Pending bytes are not sent: they are
    // discarded. No handler is told.
    void Reset();

    // Reads everything available in 4096-byte chunks, but stops once the receive buffer holds a whole largest
    // message, once a receive pass has read that much, or, while the handler is ready for messages, once the next
    // message is whole (the receive pass hands it out and reads on); returns the last read's result (0 or -1 at the
    // end, 1 when it stopped early). Each message's header goes to the handler's AcceptsHeader as soon as it is
    // the next one and whole: a refused one ends the connection before its payload is buffered.
    int ReadAvailable();
    size_t ReceiveBufferedCount() const;

    // The transport's own calls, as ByteTransport.h describes them.
    void Close() { m_transport->Close(); }
    void ShutdownSending() { m_transport->ShutdownSending(); }
    void DiscardPending() { m_transport->DiscardPending(); }
    int Connected() const { return m_transport->Connected(); }
    void SetConnected(int connected) { m_transport->SetConnected(connected); }
    bool IsOpen() const { return m_transport->IsOpen(); }
    int SendPending() const { return m_transport->SendPending(); }
    size_t PendingByteCount() const { return m_transport->PendingByteCount(); }
    int SetOption(int level, int name, int value) { return m_transport->SetOption(level, name, value); }
    PeerIdentity Peer() const { return m_transport->Peer(); }
    // The peer's dotted address and port; 0 when there is none.
    int GetPeerName(std::string& address, unsigned& port) const;
    void Post(std::function<void()> call) { m_transport->Post(std::move(call)); }
    // The transport itself, for what needs its other calls (the connect path of the transport it is).
    ByteTransport& Transport() { return *m_transport; }
    const ByteTransport& Transport() const { return *m_transport; }

private:
    void OnTransportReceive(int error) override { OnReceive(error); }
    void OnTransportConnectResult(int error) override { m_handler.OnConnectionResult(error); }
    void OnTransportClose(int error) override { OnClose(error); }

    // The next complete message, or null. The record and its payload stay valid until the next call.
    const MessageRecord* NextMessage();
    // Hands out the messages the handler is ready for: how many, or -1 when the handler stopped the pass.
    int DeliverMessages();
    // Shows the handler the next message's header once it is whole and new; false when refused (the connection
    // then ended as a framing violation).
    bool CheckNextHeader();
    // Empties the receive buffer, then Closes.
    void FramingViolation();

    MessageHandler& m_handler;

    // Guards the framer and the receive record.
    mutable std::mutex m_receiveLock;
    MessageRecord m_receiveRecord;
    MessageFramer m_framer;
    uint8_t m_readChunk[kReadChunkSize];
    size_t m_passRead = 0; // bytes read in this receive pass (owning thread)
    // Last, so it goes first: no notification reaches a connection that is being destroyed.
    std::unique_ptr<ByteTransport> m_transport;
};
