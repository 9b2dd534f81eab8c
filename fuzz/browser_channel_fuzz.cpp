// The station's side of a browser presenter's channel: WebSocket binary message payloads, as the page sends them,
// into the message framer, and what the messages carry into the stream's parsers and the libavcodec decoder.
// Input layout: a sequence of [2-byte little-endian length][that many bytes] WebSocket payloads (a length past the
// end takes the rest).
//
// Checks: the framer's messages are whole; a video stream message parses only with a known codec and exactly 8
// bytes; a decoder is made only for an accepted size, and no picture it draws is larger than that size; a refusal
// parses only within its bounds.

#include "common/image/CTPImage.h"
#include "common/net/BrowserProtocol.h"
#include "common/net/MessageFramer.h"
#include "common/net/WireProtocol.h"
#include "station/VideoFrameDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageFramer framer;
    MessageRecord record;
    std::unique_ptr<VideoFrameDecoder> decoder;
    wire::VideoStream stream;
    CTPImage picture;
    int decodes = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at)
            length = size - at;
        if (!framer.Append(data + at, length))
            return 0; // a violation: the station ends the connection
        at += length;
        for (;;) {
            const MessageFramer::Result result = framer.Next(record);
            if (result != MessageFramer::Result::kMessage && result != MessageFramer::Result::kMessageThenViolation)
                break;
            const MessageHeader& h = record.header;
            Check(h.payloadLength <= MessageHeader::kMaxPayloadLength);
            if (h.type == wire::kVideoStream) {
                wire::VideoStream parsed;
                const bool ok = wire::ParseVideoStream(record.Payload(), h.payloadLength, &parsed);
                Check(!ok || h.payloadLength == wire::kVideoStreamSize);
                Check(!ok || (parsed.codec >= wire::VideoCodec::kH264 && parsed.codec <= wire::VideoCodec::kVp8));
                if (ok && !decoder) {
                    decoder = VideoFrameDecoder::Make(parsed);
                    Check(!decoder || wire::VideoSizeAccepted(parsed.width, parsed.height));
                    stream = parsed;
                }
            } else if ((h.type == wire::kKeyFrame || h.type == wire::kDeltaFrame) && decoder && decodes < 16) {
                ++decodes;
                if (decoder->Decode(record.Payload(), h.payloadLength, picture))
                    Check(picture.Width() <= stream.width && picture.Height() <= stream.height);
                decoder->TakeKeyFrameWanted();
            } else if (h.type == wire::kStreamRefused) {
                uint16_t reason = 0;
                std::string text;
                if (wire::ParseStreamRefused(record.Payload(), h.payloadLength, &reason, &text))
                    Check(text.size() <= wire::kStreamRefusedTextMaxBytes);
            }
            if (result == MessageFramer::Result::kMessageThenViolation)
                return 0;
        }
    }
    return 0;
}
