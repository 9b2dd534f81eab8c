#pragma once
// MessageFramer: cuts a received byte stream back into messages (MessageHeader, then its payload). It knows no
// socket: the bytes come in through PrepareAppend / Commit (read straight into its buffer) or Append, and whole
// messages go out through Next into a record the caller owns.
//
// A framing violation, after which the stream cannot be trusted any more, is
//   - a complete header at the front with a wrong magic or a payload length above 799000, or
//   - bytes after a message that do not begin with "S".
// There is no resynchronisation on the next "SENT": the framer empties itself and reports the violation, and the
// caller drops the stream (it is then an empty framer for a new one).
//
// Memory: at most one incomplete message plus the last bytes given in is buffered, as long as the caller takes the
// messages out before it gives more (Buffered() tells it when a whole largest message is waiting).
// Not thread-safe: the owner locks.

#include "common/net/ByteQueue.h"
#include "common/net/MessageRecord.h"

#include <cstddef>
#include <cstdint>

class MessageFramer {
public:
    // Room for a whole largest message, reserved up front and kept.
    static constexpr size_t kReserve = 800000;
    static_assert(kReserve >= MessageHeader::kSize + MessageHeader::kMaxPayloadLength);

    enum class Result {
        kNeedMore,             // no whole message is buffered yet
        kMessage,              // a message is in the record
        kMessageThenViolation, // a message is in the record, and the bytes after it broke the framing
        kViolation,            // the framing broke; nothing is in the record
        kNoMemory,             // the record could not hold the payload; the message stays buffered
    };

    MessageFramer();

    // Room for n bytes at the free end, to be filled in place and counted with Commit; null when memory is short
    // (the stream would then have a hole in it, which the caller must treat as a violation).
    uint8_t* PrepareAppend(size_t n) { return m_buffer.PrepareAppend(n); }
    // Counts n bytes written at PrepareAppend's room. False on a framing violation (the framer is then empty).
    bool Commit(size_t n);
    // Copies n bytes in. False on a framing violation or when memory is short (the framer is then empty).
    bool Append(const uint8_t* bytes, size_t n);

    // The next whole message: its header and payload go into `record`, whose payload buffer is kept when it is
    // large enough (fresh buffers of frame size cost page faults on every message at full rate).
    Result Next(MessageRecord& record);

    // The header at the front, once all its bytes are in and nobody has looked at it yet (null otherwise): the
    // owner may refuse a message by its header alone, before its payload is buffered. MarkFrontChecked says it
    // was looked at; the next message's header is new again once this one is taken out.
    const MessageHeader* UncheckedFrontHeader();
    void MarkFrontChecked() { m_frontChecked = true; }
    // Whether the front message is buffered whole (then reading more before it is taken out only buffers more).
    bool FrontMessageWhole() const;

    size_t Buffered() const { return m_buffer.size(); }
    void Clear() {
        m_buffer.Clear();
        m_frontChecked = false;
    }
    // Empties the framer and gives back storage beyond the reserve.
    void ClearAndShrink() {
        m_buffer.ClearAndShrink(kReserve);
        m_frontChecked = false;
    }

private:
    bool FrontHeaderValid() const;
    bool Violation();

    ByteQueue m_buffer;
    bool m_frontChecked = false;
    MessageHeader m_frontHeader;
};
