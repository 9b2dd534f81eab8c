#pragma once
// MessageConnection: the framed connection both programs use. Each message goes out as a 17-byte MessageHeader
// followed by its payload; the incoming stream is cut back into messages by a MessageFramer. The connection owns
// its socket (a BufferedSocket, which tells it what happens) and its framer, and delivers to the MessageHandler it
// is given at construction: the connect result, every whole message, a broken stream and the close. The protocol
// on top (the station's channel, the presenter's connection) is that handler; the connection is not subclassed.
//
// Threads:
//   - The owning thread (the one that creates the socket) runs every notification, every read, the extraction of
//     messages and every call of the handler.
//   - SendMessage, SendHeaderOnly, Connected, Close, SetOption, SendPending and PendingByteCount may be called from
//     any thread. A message's header and payload are written into the pending send buffer (or offered to the
//     socket) in one step under the send-buffer lock, so another sender's bytes never come between them.
//   - Locks: the receive lock guards the framer; the socket's send-buffer lock guards the pending send buffer.
//     The two are never held together, and under either only the socket's own locks (its handle, its event
//     queue) are taken. No handler call is made with either lock held, so a handler may send.
//   - A compressed message is compressed straight into the pending send buffer, under the send-buffer lock: the
//     owning thread's flush waits for it meanwhile.
//   - A handler may run a nested event loop inside OnMessage (a modal box): the receive notifications it delivers
//     only buffer the bytes, and the outer pass takes the messages once the handler is back, so none is handled
//     twice and none out of order.
//   - Close handling after a send failure on another thread is posted to the owning thread and runs outside every
//     lock of the connection.
//   - A handler must not destroy its connection inside one of its calls: the connection goes on using itself when
//     the call returns.
//
// A framing violation (MessageFramer.h says which bytes are one) empties the receive buffer and Closes the
// connection without close handling: the handler is told OnStreamBroken instead of OnConnectionClosed.

#include "common/net/BufferedSocket.h"
#include "common/net/MessageFramer.h"
#include "common/net/MessageHandler.h"
#include "common/net/MessageRecord.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

class MessageConnection final : private BufferedSocketOwner {
public:
    static constexpr size_t kReceiveReserve = MessageFramer::kReserve;
    static constexpr int kReadChunkSize = 4096;

    // A connection that delivers to `handler` (not owned; it must outlive the connection).
    explicit MessageConnection(MessageHandler& handler);
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;

    // Bytes reserved for compressing n payload bytes: 256 + floor(1.2 n), and never more than the largest payload
    // (a compressed payload beyond that is refused anyway).
    static uint32_t SendCapacity(uint32_t n);

    // 1 when the message was handed to the socket layer, or dropped because the connection is not connected (then
    // nothing is compressed, buffered or sent); 0 for a null payload of n > 0 bytes, when the room for compressing
    // could not be had, compressing failed, or its payload would exceed 799000 bytes (a peer would take it for a
    // framing violation). The value field carries n.
    int SendMessage(uint16_t type, const void* payload, uint32_t n, bool compress = false, uint16_t extra = 0);
    // A message of just the header, sent without testing the connected flag (callers test it).
    void SendHeaderOnly(uint16_t type, uint32_t value, uint16_t extra = 0);

    // The receive pass, which the socket runs when bytes arrive and an owner may run itself (a pump on a timer):
    // reads everything available (ReadAvailable), then hands the handler every whole message it is ready for.
    void OnReceive(int error);
    // Close handling, which the socket runs when the peer closed or the connection failed and an owner may run
    // itself: sending shut down, Close, pending bytes dropped, the handler told, then Reset.
    void OnClose(int error);
    // Receive buffer emptied, then the socket closed (connected flag 0). Pending bytes are not sent: they are
    // discarded. No handler is told.
    void Reset();

    // Reads everything available in 4096-byte chunks, but stops once the receive buffer holds a whole largest
    // message (the rest waits for the next pass); returns the last read's result (0 or -1 at the end, 1 when it
    // stopped early).
    int ReadAvailable();
    size_t ReceiveBufferedCount() const;

    // The socket's own calls, as StreamSocket and BufferedSocket describe them.
    int Create(unsigned port = 0, const char* address = nullptr) { return m_socket.Create(port, address); }
    int Connect(const char* host, unsigned port) { return m_socket.Connect(host, port); }
    int Attach(int handle) { return m_socket.Attach(handle); }
    void Close() { m_socket.Close(); }
    void ShutdownSending() { m_socket.ShutdownSending(); }
    void DiscardPending() { m_socket.DiscardPending(); }
    int Connected() const { return m_socket.Connected(); }
    void SetConnected(int connected) { m_socket.SetConnected(connected); }
    bool IsOpen() const { return m_socket.IsOpen(); }
    int SendPending() const { return m_socket.SendPending(); }
    size_t PendingByteCount() const { return m_socket.PendingByteCount(); }
    int SetOption(int level, int name, int value) { return m_socket.SetOption(level, name, value); }
    int GetPeerName(std::string& address, unsigned& port) const { return m_socket.GetPeerName(address, port); }
    void Post(std::function<void()> call) { m_socket.Post(std::move(call)); }
    // The socket itself: for a listener to accept into, and for what needs the socket's other calls.
    BufferedSocket& Socket() { return m_socket; }
    const BufferedSocket& Socket() const { return m_socket; }

private:
    void OnSocketReceive(int error) override { OnReceive(error); }
    void OnSocketConnectResult(int error) override { m_handler.OnConnectionResult(error); }
    void OnSocketClose(int error) override { OnClose(error); }

    // The next complete message, or null. The record and its payload stay valid until the next call.
    const MessageRecord* NextMessage();
    void DeliverMessages(bool wasOpen);
    void FramingViolationLocked();

    MessageHandler& m_handler;
    bool m_delivering = false; // a handler's OnMessage is running (it may run a nested event loop)

    // Guards the framer and the receive record.
    mutable std::mutex m_receiveLock;
    MessageRecord m_receiveRecord;
    MessageFramer m_framer;
    uint8_t m_readChunk[kReadChunkSize];
    // Last, so it goes first: no notification reaches a connection that is being destroyed.
    BufferedSocket m_socket{*this};
};
