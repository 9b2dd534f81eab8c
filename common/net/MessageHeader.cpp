/*
 * Converts a header between its fields and its 17 wire bytes, moving numbers by shifts so that
 * neither struct padding nor the machine's byte order reaches the wire. Decode and Encode share
 * one set of offsets and must change together. Decode takes any bytes as they are; IsValid is the
 * separate test.
 */
#include "common/net/MessageHeader.h"

#include <cstring>

namespace {

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Read32(const uint8_t* p) {
    // Widened before shifting: as a promoted int, a top byte of 0x80 or more would be shifted into
    // the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Write16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

MessageHeader MessageHeader::Make(uint16_t type, uint32_t payloadLength, uint8_t compressed, uint32_t value,
                                  uint16_t extra) {
    MessageHeader h;
    std::memcpy(h.magic, kMagic, 4);
    h.type = type;
    h.payloadLength = payloadLength;
    h.compressed = compressed;
    h.value = value;
    h.extra = extra;
    return h;
}

MessageHeader MessageHeader::Decode(const uint8_t* bytes) {
    MessageHeader h;
    std::memcpy(h.magic, bytes, 4);
    h.type = Read16(bytes + 4);
    h.payloadLength = Read32(bytes + 6);
    h.compressed = bytes[10];
    h.value = Read32(bytes + 11);
    h.extra = Read16(bytes + 15);
    return h;
}

void MessageHeader::Encode(uint8_t* out) const {
    std::memcpy(out, magic, 4);
    Write16(out + 4, type);
    Write32(out + 6, payloadLength);
    out[10] = compressed;
    Write32(out + 11, value);
    Write16(out + 15, extra);
}

bool MessageHeader::IsValid() const {
    // A length of exactly 799000 passes, so header and payload take at most 799017 bytes.
    return std::memcmp(magic, kMagic, 4) == 0 && payloadLength <= kMaxPayloadLength;
}
