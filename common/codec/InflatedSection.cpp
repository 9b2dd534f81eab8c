#include "common/codec/InflatedSection.h"

#include <new>
#include <zlib.h>

namespace scv2 {

bool InflateSection(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out) {
    out.bytes.reset();
    out.length = 0;
    if (size == 0 || capacity == 0 || capacity > uint64_t(uLong(-1)))
        return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
    if (!buffer)
        return false;
    uLongf produced = uLongf(capacity);
    if (uncompress(buffer.get(), &produced, src, uLong(size)) != Z_OK)
        return false;
    out.bytes = std::move(buffer);
    out.length = size_t(produced);
    return true;
}

} // namespace scv2
