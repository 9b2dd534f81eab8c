// Arbitrary byte streams, cut at arbitrary points, straight into a MessageFramer, as a connection gives it what each
// read brings. Input layout: byte 0 seeds the cut sizes (and whether the bytes are copied in or read in place), the
// rest is the stream.
//
// Checks: every message has a valid header and exactly its payload, and its bytes are the stream's own at the
// place the framer has reached; a violation leaves the framer empty; nothing more than one incomplete message
// plus the last cut is ever buffered.

#include "common/net/MessageFramer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    uint32_t cutState = data[0] * 2654435761u + 1;
    const bool inPlace = data[0] & 1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    MessageFramer framer;
    MessageRecord record;
    size_t offset = 0;   // bytes given to the framer
    size_t consumed = 0; // where the framer stands in the stream: the next message's header starts here
    while (offset < length) {
        cutState = cutState * 1103515245u + 12345u;
        size_t cut = 1 + (cutState >> 8) % 5000;
        if (cut > length - offset)
            cut = length - offset;
        bool ok;
        if (inPlace) {
            uint8_t* room = framer.PrepareAppend(cut);
            Check(room != nullptr);
            std::memcpy(room, stream + offset, cut);
            ok = framer.Commit(cut);
        } else {
            ok = framer.Append(stream + offset, cut);
        }
        offset += cut;
        if (!ok) {
            Check(framer.Buffered() == 0);
            consumed = offset; // a new stream starts after the bad one
            continue;
        }
        for (;;) {
            const MessageFramer::Result r = framer.Next(record);
            if (r == MessageFramer::Result::kNeedMore)
                break;
            Check(r != MessageFramer::Result::kNoMemory);
            if (r == MessageFramer::Result::kViolation) {
                Check(framer.Buffered() == 0);
                consumed = offset;
                break;
            }
            Check(record.header.IsValid());
            Check(record.PayloadCapacity() >= record.PayloadLength());
            Check(record.PayloadCapacity() <= MessageHeader::kMaxPayloadLength);
            const uint8_t* wire = stream + consumed;
            Check(consumed + MessageHeader::kSize + record.PayloadLength() <= offset);
            Check(std::memcmp(wire, MessageHeader::kMagic, 4) == 0);
            Check(record.PayloadLength() == 0 ||
                  std::memcmp(record.Payload(), wire + MessageHeader::kSize, record.PayloadLength()) == 0);
            consumed += MessageHeader::kSize + record.PayloadLength();
            if (r == MessageFramer::Result::kMessageThenViolation) {
                Check(framer.Buffered() == 0);
                Check(stream[consumed] != 'S');
                consumed = offset;
                break;
            }
            Check(framer.Buffered() == offset - consumed);
        }
        Check(framer.Buffered() < MessageHeader::kSize + MessageHeader::kMaxPayloadLength + cut);
    }
    return 0;
}
