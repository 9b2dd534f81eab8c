#pragma once
// A received message's payload as its sender meant it: a compressed one inflated back to the bytes it stands for.

#include "common/net/MessageRecord.h"

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace testsupport {

// The payload, inflated when the message says it is compressed; empty when it does not inflate to the announced size.
inline std::vector<uint8_t> PayloadAsSent(const MessageRecord& m) {
    std::vector<uint8_t> payload(m.Payload(), m.Payload() + m.PayloadLength());
    if (!m.header.compressed)
        return payload;
    std::vector<uint8_t> plain(m.header.value);
    uLongf length = plain.size();
    if (::uncompress(plain.data(), &length, payload.data(), payload.size()) != Z_OK || length != plain.size())
        plain.clear();
    return plain;
}

} // namespace testsupport
