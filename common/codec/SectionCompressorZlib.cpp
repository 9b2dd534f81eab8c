#include "common/codec/SectionCompressor.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace scv2 {

// One deflate stream, reset for every section: the same bytes as `compress`, without setting the state up anew.
// Every effort is zlib's default level, so frames stay what they were before libdeflate was taken.
struct SectionCompressor::State {
    z_stream stream{};
    bool ready = false;
    ~State() {
        if (ready)
            deflateEnd(&stream);
    }
};

SectionCompressor::SectionCompressor() : m_state(new (std::nothrow) State) {}

SectionCompressor::~SectionCompressor() = default;

size_t SectionCompressor::Compress(uint8_t* dst, size_t space, const uint8_t* src, size_t length, SectionEffort) {
    if (!m_state || length > 0xFFFFFFFFu || space > 0xFFFFFFFFu)
        return 0;
    z_stream& s = m_state->stream;
    if (!m_state->ready) {
        std::memset(&s, 0, sizeof s);
        if (deflateInit(&s, Z_DEFAULT_COMPRESSION) != Z_OK)
            return 0;
        m_state->ready = true;
    } else if (deflateReset(&s) != Z_OK) {
        return 0;
    }
    s.next_in = const_cast<Bytef*>(src);
    s.avail_in = uInt(length);
    s.next_out = dst;
    s.avail_out = uInt(space);
    if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        return 0;
    return size_t(s.total_out);
}

uint64_t SectionCompressor::Bound(uint64_t length) {
    return compressBound(uLong(length));
}

} // namespace scv2
