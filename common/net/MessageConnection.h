#pragma once
// MessageConnection: the framed connection both programs use. Each message goes out as a 17-byte MessageHeader
// followed by its payload; the incoming stream is cut back into messages by a MessageFramer. A protocol sits on
// top of it in one of two ways: as a MessageHandler the connection is given at construction (it then delivers the
// connect result, every whole message, a broken stream and the close to the handler), or, without a handler, as
// a caller that extends OnReceive (read, then take messages with GetNextMessage) and OnClose.
//
// Threads:
//   - The owning thread (the one that creates the socket) runs every notification, every read, the extraction of
//     messages and every call of the handler.
//   - SendMessage, SendHeaderOnly, Connected, Close, SetOption and PendingByteCount may be called from any thread.
//     Senders are serialised by the message lock, so the header and payload of one message always reach the
//     pending send buffer back to back.
//   - Lock order: message lock, then send-buffer lock; nothing else is taken while either is held. No handler call
//     is made with either lock held, so a handler may send.
//   - A handler may run a nested event loop inside OnMessage (a modal box): the receive notifications it delivers
//     only buffer the bytes, and the outer pass takes the messages once the handler is back, so none is handled
//     twice and none out of order.
//   - Close handling after a send failure on another thread is posted to the owning thread and runs outside every
//     lock of the connection.
//   - A handler must not destroy its connection inside one of its calls: the connection goes on using itself when
//     the call returns. (Without a handler, an override may destroy the object after the base call it extends.)
//
// A framing violation (MessageFramer.h says which bytes are one) empties the receive buffer and Closes the
// connection without raising OnClose: the owner sees only the cleared connected flag, a handler OnStreamBroken.

#include "common/net/BufferedSocket.h"
#include "common/net/MessageFramer.h"
#include "common/net/MessageHandler.h"
#include "common/net/MessageRecord.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <mutex>

class MessageConnection : public BufferedSocket {
public:
    static constexpr size_t kReceiveReserve = MessageFramer::kReserve;
    static constexpr int kReadChunkSize = 4096;

    // A connection that delivers to `handler` (not owned; it must outlive the connection), or none.
    explicit MessageConnection(MessageHandler* handler = nullptr);

    // Bytes reserved for a send of n payload bytes: 256 + floor(1.2 n).
    static uint32_t SendCapacity(uint32_t n);

    // 1 when the message was handed to the socket layer, or dropped because the connection is not connected;
    // 0 when its buffer could not be had, compressing failed, or its payload would exceed 799000 bytes (a peer
    // would take it for a framing violation). The value field carries n.
    int SendMessage(uint16_t type, const void* payload, uint32_t n, bool compress = false, uint16_t extra = 0);
    // A message of just the header, sent without testing the connected flag (callers test it).
    void SendHeaderOnly(uint16_t type, uint32_t value, uint16_t extra = 0);

    // The next complete message, or null. The record and its payload stay valid until the next call.
    const MessageRecord* GetNextMessage();
    // Reads everything available in 4096-byte chunks, but stops once the receive buffer holds a whole largest
    // message (the rest waits for the next pass); returns the last read's result (0 or -1 at the end, 1 when it
    // stopped early).
    int ReadAvailable();

    // Reads what arrived; with a handler, hands it every whole message.
    void OnReceive(int error) override;
    // With a handler: sending shut down, Close, pending bytes dropped, the handler told. Then Reset(error).
    void OnClose(int error) override;
    void OnConnectionResult(int error) override;
    // Receive buffer emptied, send payload freed, then the socket's close step (connected flag 0). Pending bytes
    // are not sent: they are discarded. No handler is told.
    void Reset(int error = 0);

    // Runs `call` on the owning thread later, unless the connection is destroyed or re-created before.
    void Post(std::function<void()> call) { PostToOwner(std::move(call)); }

    size_t ReceiveBufferedCount() const;
    uint32_t SendRecordCapacity() const;

protected:
    // Serialises the senders of messages and guards the framer and both records.
    mutable std::mutex m_messageLock;

private:
    void FramingViolationLocked();
    void DeliverMessages(bool wasOpen);

    MessageHandler* const m_handler;
    bool m_delivering = false; // a handler's OnMessage is running (it may run a nested event loop)

    MessageRecord m_receiveRecord;
    MessageFramer m_framer;
    MessageRecord m_sendRecord;
    uint8_t m_readChunk[kReadChunkSize];
};
