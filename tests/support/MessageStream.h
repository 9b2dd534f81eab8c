#pragma once
// The station's side of a scripted connection, read on a thread of the test's own (no event loop): bytes waited for
// and gathered, then cut into whole messages.

#include "common/net/MessageHeader.h"

#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace testsupport {

// Waits up to timeoutMs for bytes from the socket and appends what came to `in`: 1 when bytes came, 0 when none did
// in time, -1 when the stream ended or failed.
inline int ReadInto(int socket, std::vector<uint8_t>& in, int timeoutMs) {
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return 0;
    uint8_t chunk[65536];
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n <= 0)
        return -1;
    in.insert(in.end(), chunk, chunk + n);
    return 1;
}

// False once the stream's first byte is there and is not a message's: a station of the plain protocol alone closes
// such a connection (a TLS attempt's handshake record among them), as this system's station did before it took TLS.
inline bool StartsAsMessage(const std::vector<uint8_t>& in) {
    return in.empty() || in[0] == MessageHeader::kMagic[0];
}

// Hands every whole message at the front of `in` to onMessage(header, payload) and removes it; a message still
// arriving stays.
template <class OnMessage> void TakeWholeMessages(std::vector<uint8_t>& in, OnMessage&& onMessage) {
    size_t at = 0;
    while (in.size() - at >= MessageHeader::kSize) {
        const MessageHeader h = MessageHeader::Decode(in.data() + at);
        if (in.size() - at < MessageHeader::kSize + h.payloadLength)
            break;
        onMessage(h, in.data() + at + MessageHeader::kSize);
        at += MessageHeader::kSize + h.payloadLength;
    }
    in.erase(in.begin(), in.begin() + long(at));
}

} // namespace testsupport
