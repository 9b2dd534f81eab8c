/*
 * Received bytes gather in one queue whose front is the start of a message. Commit and Append test
 * that header once its 17 bytes are in, so a bad length is caught before its payload is awaited.
 * Next then copies the front message out and consumes it, which brings the following header to the
 * front.
 */
#include "common/net/MessageFramer.h"

#include <cstring>

MessageFramer::MessageFramer() : m_buffer(kReserve) {}

bool MessageFramer::FrontHeaderValid() const {
    // Fewer than 17 bytes pass, since there is no whole header to judge yet.
    return m_buffer.size() < MessageHeader::kSize || MessageHeader::Decode(m_buffer.data()).IsValid();
}

bool MessageFramer::Violation() {
    Clear();
    return false;
}

const MessageHeader* MessageFramer::UncheckedFrontHeader() {
    if (m_frontChecked || m_buffer.size() < MessageHeader::kSize)
        return nullptr;
    m_frontHeader = MessageHeader::Decode(m_buffer.data());
    return &m_frontHeader;
}

bool MessageFramer::FrontMessageWhole() const {
    if (m_buffer.size() < MessageHeader::kSize)
        return false;
    return m_buffer.size() >= MessageHeader::kSize + MessageHeader::Decode(m_buffer.data()).payloadLength;
}

bool MessageFramer::Commit(size_t n) {
    m_buffer.Commit(n);
    return FrontHeaderValid() || Violation();
}

bool MessageFramer::Append(const uint8_t* bytes, size_t n) {
    if (!m_buffer.Append(bytes, n))
        return Violation();
    return FrontHeaderValid() || Violation();
}

MessageFramer::Result MessageFramer::Next(MessageRecord& record) {
    if (m_buffer.size() < MessageHeader::kSize)
        return Result::kNeedMore;
    const MessageHeader header = MessageHeader::Decode(m_buffer.data());
    if (!header.IsValid()) {
        Violation();
        return Result::kViolation;
    }
    const size_t total = MessageHeader::kSize + header.payloadLength;
    if (m_buffer.size() < total)
        return Result::kNeedMore;
    // Tested before anything is consumed, so a later call can retry the message; the header is
    // blanked because the failed allocation has already freed the old payload.
    if (!record.EnsurePayloadCapacity(header.payloadLength)) {
        record.header = MessageHeader();
        return Result::kNoMemory;
    }
    record.header = header;
    if (header.payloadLength > 0)
        std::memcpy(record.Payload(), m_buffer.data() + MessageHeader::kSize, header.payloadLength);
    m_buffer.Consume(total);
    m_frontChecked = false;
    // One byte is enough: after a 17-byte message without payload, an 18th byte other than 'S'
    // ends the stream without waiting for a full header.
    if (!m_buffer.empty() && m_buffer.data()[0] != MessageHeader::kMagic[0]) {
        Violation();
        return Result::kMessageThenViolation;
    }
    return Result::kMessage;
}
