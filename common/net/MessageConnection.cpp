#include "common/net/MessageConnection.h"

#include "common/net/TcpTransport.h"

#include <algorithm>
#include <zlib.h>

MessageConnection::MessageConnection(MessageHandler& handler, std::unique_ptr<ByteTransport> transport)
    : m_handler(handler), m_transport(transport ? std::move(transport) : std::make_unique<TcpTransport>()) {
    m_transport->SetOwner(this);
}

int MessageConnection::GetPeerName(std::string& address, unsigned& port) const {
    const PeerIdentity peer = Peer();
    if (!peer.Known())
        return 0;
    address = peer.DottedAddress();
    port = peer.Port();
    return 1;
}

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
        m_transport->SendPair(wire, sizeof wire, payload, n);
        return 1;
    }
    // The payload is compressed in place behind the room for its header, which is written once the length is
    // known. A payload that does not fit the largest message fails either way, so the room never exceeds one.
    const uint32_t room = std::min(SendCapacity(n), MessageHeader::kMaxPayloadLength);
    const bool made = m_transport->SendWrittenInPlace(MessageHeader::kSize + room, [&](uint8_t* at) -> long {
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
    m_transport->Send(wire, static_cast<int>(MessageHeader::kSize));
}

void MessageConnection::FramingViolation() {
    {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        m_framer.Clear();
    }
    // Outside the receive lock: no lock of the connection is held while the transport is called.
    Close();
}

int MessageConnection::ReadAvailable() {
    for (;;) {
        // A peer that sends faster than this loop reads would keep it turning for ever, growing the receive buffer
        // and starving every other socket of the thread. Once the buffer holds the largest possible message, or the
        // pass has read that much, the caller extracts first; the bytes still waiting raise the next read
        // notification.
        if (ReceiveBufferedCount() >= kReceiveReserve || m_passRead >= kReceiveReserve)
            return 1;
        // Only this thread adds to or takes from the receive buffer, so the transport reads straight into its free
        // end; the lock is held for the bookkeeping, not across the read.
        uint8_t* room;
        {
            std::lock_guard<std::mutex> lock(m_receiveLock);
            room = m_framer.PrepareAppend(kReadChunkSize);
        }
        const int got = m_transport->Receive(room ? room : m_readChunk, kReadChunkSize);
        if (got <= 0)
            return got;
        m_passRead += static_cast<size_t>(got);
        bool kept;
        {
            // Bytes that cannot be kept (no room) would leave a hole in the stream.
            std::lock_guard<std::mutex> lock(m_receiveLock);
            kept = room && m_framer.Commit(static_cast<size_t>(got));
        }
        if (!kept) {
            FramingViolation();
            return -1;
        }
        if (!CheckNextHeader())
            return -1;
        // A handler that takes messages now gets this one before more is read, so the next header it judges
        // comes to it before its payload does.
        bool whole;
        {
            std::lock_guard<std::mutex> lock(m_receiveLock);
            whole = m_framer.FrontMessageWhole();
        }
        if (whole && m_handler.ReadyForMessage())
            return 1;
    }
}

bool MessageConnection::CheckNextHeader() {
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        if (const MessageHeader* h = m_framer.UncheckedFrontHeader()) {
            m_framer.MarkFrontChecked();
            refused = h->IsValid() && !m_handler.AcceptsHeader(*h);
        }
    }
    if (refused)
        FramingViolation();
    return !refused;
}

const MessageRecord* MessageConnection::NextMessage() {
    MessageFramer::Result result;
    {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        result = m_framer.Next(m_receiveRecord);
    }
    switch (result) {
    case MessageFramer::Result::kMessage:
        return &m_receiveRecord;
    case MessageFramer::Result::kMessageThenViolation:
        // The message itself is whole and is handed out; the connection ends behind it.
        FramingViolation();
        return &m_receiveRecord;
    case MessageFramer::Result::kViolation:
        FramingViolation();
        return nullptr;
    case MessageFramer::Result::kNeedMore:
    case MessageFramer::Result::kNoMemory:
        break;
    }
    return nullptr;
}

void MessageConnection::OnReceive(int error) {
    const bool wasOpen = IsOpen();
    m_passRead = 0;
    int read = 0;
    if (error > 0)
        m_transport->FatalError(error);
    else
        read = ReadAvailable();
    m_handler.OnReceiveBegin();
    if (error == 0) {
        // Reading stops at each whole message while the handler takes them, so messages and reads take turns
        // until nothing more waits or the pass has read its share.
        int delivered = DeliverMessages();
        while (delivered >= 0 && read == 1 && IsOpen() && m_passRead < kReceiveReserve && m_handler.ReadyForMessage()) {
            const size_t before = m_passRead;
            read = ReadAvailable();
            delivered = DeliverMessages();
            if (delivered == 0 && m_passRead == before)
                break; // nothing moved (a record that could not be had): the next pass tries again
        }
        // Reading or taking messages apart closed the transport quietly: the peer's bytes broke the framing.
        if (delivered >= 0 && wasOpen && !IsOpen())
            m_handler.OnStreamBroken();
    }
    m_handler.OnReceiveEnd();
}

int MessageConnection::DeliverMessages() {
    int delivered = 0;
    while (m_handler.ReadyForMessage()) {
        if (!CheckNextHeader())
            break; // a framing violation: the caller tells the handler
        const MessageRecord* m = NextMessage();
        if (!m)
            break;
        ++delivered;
        if (!m_handler.OnMessage(*m))
            return -1; // the handler's own doing
    }
    return delivered;
}

void MessageConnection::OnClose(int error) {
    m_transport->Close();
    m_transport->DiscardPending();
    m_handler.OnConnectionClosed(error);
    Reset();
}

void MessageConnection::Reset() {
    {
        std::lock_guard<std::mutex> lock(m_receiveLock);
        m_framer.ClearAndShrink();
    }
    m_transport->Close();
    // Nothing pending can be sent any more; a peer that stopped reading may have left megabytes here.
    m_transport->DiscardPending();
}

size_t MessageConnection::ReceiveBufferedCount() const {
    std::lock_guard<std::mutex> lock(m_receiveLock);
    return m_framer.Buffered();
}
