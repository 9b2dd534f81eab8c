#include "common/codec/InflatedSection.h"

#include <new>
#include <zlib.h>

#if ORVANE_INFLATE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace scv2 {
namespace {

// Makes room for `capacity` bytes; false when the request is unusable or memory is short.
bool Reserve(uint64_t capacity, InflatedSection& out) {
    out.length = 0;
    if (capacity == 0 || capacity > uint64_t(uLong(-1)) || capacity > uint64_t(SIZE_MAX))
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
    return true;
}

#if ORVANE_INFLATE_LIBDEFLATE
// One decompressor per thread: each channel decodes on a thread of its own, and the state is about 32 KiB.
struct ThreadDecompressor {
    libdeflate_decompressor* state = libdeflate_alloc_decompressor();
    ~ThreadDecompressor() { libdeflate_free_decompressor(state); }
};
#endif

} // namespace

bool InflateSectionWithZlib(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out) {
    if (size == 0 || size > uint64_t(uLong(-1)) || !Reserve(capacity, out))
        return false;
    uLongf produced = uLongf(capacity);
    if (uncompress(out.bytes.get(), &produced, src, uLong(size)) != Z_OK)
        return false;
    out.length = size_t(produced);
    return true;
}

#if ORVANE_INFLATE_LIBDEFLATE

bool InflatesWithLibdeflate() {
    return true;
}

bool InflateSection(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out) {
    static thread_local ThreadDecompressor decompressor;
    if (!decompressor.state)
        return InflateSectionWithZlib(src, size, capacity, out);
    if (size == 0 || !Reserve(capacity, out))
        return false;
    size_t produced = 0;
    if (libdeflate_zlib_decompress(decompressor.state, src, size, out.bytes.get(), size_t(capacity), &produced) !=
        LIBDEFLATE_SUCCESS)
        return false;
    out.length = produced;
    return true;
}

#else

bool InflatesWithLibdeflate() {
    return false;
}

bool InflateSection(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out) {
    return InflateSectionWithZlib(src, size, capacity, out);
}

#endif

} // namespace scv2
