#pragma once
// MessageHeader: the 17 bytes in front of every message on a presenter-station connection.
//
//   offset  size  field
//    0       4    magic            "SENT" (0x53 0x45 0x4E 0x54)
//    4       2    type             message type, little-endian
//    6       4    payload length   bytes that follow the header, little-endian, at most 799000
//   10       1    compressed flag  1: the payload is a zlib stream of the uncompressed bytes, 0: the bytes as they are
//   11       4    value            uncompressed payload size, or the header-only message's own value, little-endian
//   15       2    extra            0 in everything this system sends, little-endian
//
// Packed, no padding, no checksum; the payload follows at once and the next header follows the payload.

#include <cstddef>
#include <cstdint>

struct MessageHeader {
    static constexpr size_t kSize = 17;
    static constexpr uint32_t kMaxPayloadLength = 799000;
    static constexpr uint8_t kMagic[4] = {'S', 'E', 'N', 'T'};

    uint8_t magic[4] = {0, 0, 0, 0};
    uint16_t type = 0;
    uint32_t payloadLength = 0;
    uint8_t compressed = 0;
    uint32_t value = 0;
    uint16_t extra = 0;

    // A header with the "SENT" magic and the given fields.
    static MessageHeader Make(uint16_t type, uint32_t payloadLength, uint8_t compressed, uint32_t value,
                              uint16_t extra);
    static MessageHeader Decode(const uint8_t* bytes);
    void Encode(uint8_t* out) const;

    // What a receiver accepts: the "SENT" magic and a payload length of at most 799000.
    bool IsValid() const;
};
