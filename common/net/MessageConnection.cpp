#include "common/net/MessageConnection.h"

#include <cstring>
#include <zlib.h>

MessageConnection::MessageConnection(MessageHandler* handler) : m_handler(handler) {}

uint32_t MessageConnection::SendCapacity(uint32_t n) {
    return 256u + static_cast<uint32_t>(1.2 * static_cast<double>(n));
}

int MessageConnection::SendMessage(uint16_t type, const void* payload, uint32_t n, bool compress, uint16_t extra) {
    if (n > 0 && !payload)
        return 0;
    if (!compress && n > MessageHeader::kMaxPayloadLength)
        return 0;
    if (n > UINT32_MAX / 2)
        return 0;
    std::lock_guard<std::mutex> lock(m_messageLock);
    const uint32_t capacity = SendCapacity(n);
    if (!m_sendRecord.AllocatePayload(capacity))
        return 0;
    uint32_t length = n;
    if (compress) {
        uLongf packed = capacity;
        if (::compress(m_sendRecord.Payload(), &packed, static_cast<const Bytef*>(payload), n) != Z_OK ||
            packed > MessageHeader::kMaxPayloadLength)
            return 0;
        length = static_cast<uint32_t>(packed);
    } else if (n > 0) {
        std::memcpy(m_sendRecord.Payload(), payload, n);
    }
    m_sendRecord.header = MessageHeader::Make(type, length, compress ? 1 : 0, n, extra);
    if (Connected()) {
        uint8_t wire[MessageHeader::kSize];
        m_sendRecord.header.Encode(wire);
        Send(wire, static_cast<int>(MessageHeader::kSize));
        if (Connected())
            Send(m_sendRecord.Payload() ? m_sendRecord.Payload() : wire, static_cast<int>(length));
    }
    return 1;
}

void MessageConnection::SendHeaderOnly(uint16_t type, uint32_t value, uint16_t extra) {
    std::lock_guard<std::mutex> lock(m_messageLock);
    uint8_t wire[MessageHeader::kSize];
    MessageHeader::Make(type, 0, 0, value, extra).Encode(wire);
    Send(wire, static_cast<int>(MessageHeader::kSize));
}

void MessageConnection::FramingViolationLocked() {
    m_framer.Clear();
    Close();
}

int MessageConnection::ReadAvailable() {
    for (;;) {
        // A peer that sends faster than this loop reads would keep it turning for ever, growing the receive buffer
        // and starving every other socket of the thread. Once the buffer holds the largest possible message, the
        // caller extracts first; the bytes still waiting raise the next read notification.
        if (ReceiveBufferedCount() >= kReceiveReserve)
            return 1;
        // Only this thread adds to or takes from the receive buffer, so the socket reads straight into its free
        // end; the lock is held for the bookkeeping, not across the read.
        uint8_t* room;
        {
            std::lock_guard<std::mutex> lock(m_messageLock);
            room = m_framer.PrepareAppend(kReadChunkSize);
        }
        const int got = Receive(room ? room : m_readChunk, kReadChunkSize);
        if (got <= 0)
            return got;
        std::lock_guard<std::mutex> lock(m_messageLock);
        if (!room) {
            // The bytes cannot be kept, so the stream would have a hole in it.
            FramingViolationLocked();
            return -1;
        }
        if (!m_framer.Commit(static_cast<size_t>(got))) {
            FramingViolationLocked();
            return -1;
        }
    }
}

const MessageRecord* MessageConnection::GetNextMessage() {
    std::lock_guard<std::mutex> lock(m_messageLock);
    switch (m_framer.Next(m_receiveRecord)) {
    case MessageFramer::Result::kMessage:
        return &m_receiveRecord;
    case MessageFramer::Result::kMessageThenViolation:
        // The message itself is whole and is handed out; the connection ends behind it.
        FramingViolationLocked();
        return &m_receiveRecord;
    case MessageFramer::Result::kViolation:
        FramingViolationLocked();
        return nullptr;
    case MessageFramer::Result::kNeedMore:
    case MessageFramer::Result::kNoMemory:
        break;
    }
    return nullptr;
}

void MessageConnection::OnReceive(int error) {
    const bool wasOpen = IsOpen();
    BufferedSocket::OnReceive(error);
    if (error > 0)
        FatalSocketError(error);
    else
        ReadAvailable();
    if (!m_handler)
        return;
    m_handler->OnReceiveBegin();
    if (error == 0)
        DeliverMessages(wasOpen);
    m_handler->OnReceiveEnd();
}

void MessageConnection::DeliverMessages(bool wasOpen) {
    // A notification from a nested event loop inside OnMessage only buffers; the outer loop takes the messages.
    if (!m_delivering) {
        m_delivering = true;
        bool stopped = false;
        while (m_handler->ReadyForMessage()) {
            const MessageRecord* m = GetNextMessage();
            if (!m)
                break;
            if (!m_handler->OnMessage(*m)) {
                stopped = true;
                break;
            }
        }
        m_delivering = false;
        if (stopped)
            return; // the handler's own doing
    }
    // Reading or taking messages apart closed the socket quietly: the peer's bytes broke the framing.
    if (wasOpen && !IsOpen())
        m_handler->OnStreamBroken();
}

void MessageConnection::OnClose(int error) {
    if (m_handler) {
        ShutdownSending();
        Close();
        DiscardPending();
        m_handler->OnConnectionClosed(error);
    }
    Reset(error);
}

void MessageConnection::Reset(int error) {
    {
        std::lock_guard<std::mutex> lock(m_messageLock);
        m_framer.ClearAndShrink();
        m_sendRecord.FreePayload();
    }
    BufferedSocket::OnClose(error);
    // Nothing pending can be sent any more; a peer that stopped reading may have left megabytes here.
    DiscardPending();
}

void MessageConnection::OnConnectionResult(int error) {
    if (m_handler)
        m_handler->OnConnectionResult(error);
    BufferedSocket::OnConnectionResult(error);
}

size_t MessageConnection::ReceiveBufferedCount() const {
    std::lock_guard<std::mutex> lock(m_messageLock);
    return m_framer.Buffered();
}

uint32_t MessageConnection::SendRecordCapacity() const {
    std::lock_guard<std::mutex> lock(m_messageLock);
    return m_sendRecord.PayloadCapacity();
}
