#pragma once
// MessageConnection: the framed connection both programs use. Each message goes out as a 17-byte MessageHeader
// followed by its payload; the incoming stream is cut back into messages by a MessageFramer. Base of the presenter's and the station's
// connection classes, which extend OnReceive (read, then take messages with GetNextMessage) and OnClose.
//
// Senders on any thread are serialised by the message lock, so the header and payload of one message always reach
// the pending send buffer back to back. Reading and extraction run on the owning thread.
// Lock order: message lock, then send-buffer lock; nothing else is taken while either is held.
//
// A framing violation (MessageFramer.h says which bytes are one) empties the receive buffer and Closes the
// connection without raising OnClose: the owner sees only the cleared connected flag.

#include "common/net/BufferedSocket.h"
#include "common/net/MessageFramer.h"
#include "common/net/MessageRecord.h"

#include <cstdint>
#include <mutex>

class MessageConnection : public BufferedSocket {
public:
    static constexpr size_t kReceiveReserve = MessageFramer::kReserve;
    static constexpr int kReadChunkSize = 4096;

    MessageConnection();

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

    void OnReceive(int error) override;
    // Reset: receive buffer emptied, send payload freed, then the socket's close step. Pending bytes are not sent:
    // they are discarded.
    void OnClose(int error) override;

    size_t ReceiveBufferedCount() const;
    uint32_t SendRecordCapacity() const;

protected:
    // Serialises the senders of messages and guards the framer and both records.
    mutable std::mutex m_messageLock;

private:
    void FramingViolationLocked();

    MessageRecord m_receiveRecord;
    MessageFramer m_framer;
    MessageRecord m_sendRecord;
    uint8_t m_readChunk[kReadChunkSize];
};
