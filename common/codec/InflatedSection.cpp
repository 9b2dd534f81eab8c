#include "common/codec/InflatedSection.h"

#include <new>
#include <zlib.h>

namespace scv2 {

bool InflateSection(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out) {
    out.length = 0;
    if (size == 0 || capacity == 0 || capacity > uint64_t(uLong(-1)))
        return false;
    // A buffer far larger than this frame needs (left by an earlier, larger frame) is given back.
    if (out.allocated < capacity || out.allocated / 4 > capacity) {
        out.bytes.reset();
        out.allocated = 0;
        out.bytes.reset(new (std::nothrow) uint8_t[capacity]);
        if (!out.bytes)
            return false;
        out.allocated = capacity;
    }
    uLongf produced = uLongf(capacity);
    if (uncompress(out.bytes.get(), &produced, src, uLong(size)) != Z_OK)
        return false;
    out.length = size_t(produced);
    return true;
}

} // namespace scv2
