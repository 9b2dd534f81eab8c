#include "common/net/MessageConnection.h"

#include <algorithm>
#include <zlib.h>

MessageConnection::MessageConnection(MessageHandler& handler) : m_handler(handler) {}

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
    if (!Connected())
        return 1;
    uint8_t wire[MessageHeader::kSize];
    if (!compress) {
        MessageHeader::Make(type, n, 0, n, extra).Encode(wire);
        m_socket.SendPair(wire, sizeof wire, payload, n);
        return 1;
    }
    // The payload is compressed in place behind the room for its header, which is written once the length is
    // known. A payload that does not fit the largest message fails either way, so the room never exceeds one.
    const uint32_t room = std::min(SendCapacity(n), MessageHeader::kMaxPayloadLength);
    const bool made = m_socket.SendWrittenInPlace(MessageHeader::kSize + room, [&](uint8_t* at) -> long {
        uLongf packed = room;
        if (::compress(at + MessageHeader::kSize, &packed, static_cast<const Bytef*>(payload), n) != Z_OK)
            return -1;
        MessageHeader::Make(type, static_cast<uint32_t>(packed), 1, n, extra).Encode(at);
        return static_cast<long>(MessageHeader::kSize + packed);
    });
    return made ? 1 : 0;
}

void MessageConnection::SendHeaderOnly(uint16_t type, uint32_t value, uint16_t extra) {
    uint8_t wire[MessageHeader::kSize];
    MessageHeader::Make(type, 0, 0, value, extra).Encode(wire);
    m_socket.Send(wire, static_cast<int>(MessageHeader::kSize));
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
            std::lock_guard<std::mutex> lock(m_receiveLock);
            room = m_framer.PrepareAppend(kReadChunkSize);
        }
        const int got = m_socket.Receive(room ? room : m_readChunk, kReadChunkSize);
        if (got <= 0)
            return got;
        std::lock_guard<std::mutex> lock(m_receiveLock);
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

const MessageRecord* MessageConnection::NextMessage() {
    std::lock_guard<std::mutex> lock(m_receiveLock);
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
    if (error > 0)
        m_socket.FatalSocketError(error);
    else
        ReadAvailable();
    m_handler.OnReceiveBegin();
    if (error == 0)
        DeliverMessages(wasOpen);
    m_handler.OnReceiveEnd();
}

void MessageConnection::DeliverMessages(bool wasOpen) {
    // A notification from a nested event loop inside OnMessage only buffers; the outer loop takes the messages.
    if (!m_delivering) {
        m_delivering = true;
        bool stopped = false;
        while (m_handler.ReadyForMessage()) {
            const MessageRecord* m = NextMessage();
            if (!m)
                break;
            if (!m_handler.OnMessage(*m)) {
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
        m_handler.OnStreamBroken();
}

void MessageConnection::OnClose(int error) {
    m_socket.Close();
    m_socket.DiscardPending();
    m_handler.OnConnectionClosed(error);
    Reset();
}

void MessageConnection::Reset() {
    {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        m_framer.ClearAndShrink();
    }
    m_socket.Close();
    // Nothing pending can be sent any more; a peer that stopped reading may have left megabytes here.
    m_socket.DiscardPending();
}

size_t MessageConnection::ReceiveBufferedCount() const {
    std::lock_guard<std::mutex> lock(m_receiveLock);
    return m_framer.Buffered();
}
