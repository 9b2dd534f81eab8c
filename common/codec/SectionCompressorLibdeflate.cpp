#include "common/codec/SectionCompressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>

namespace scv2 {
namespace {

// Level 6 makes sections of the size zlib's default level makes, in about half the time.
constexpr int kLevel = 6;

} // namespace

struct SectionCompressor::State {
    libdeflate_compressor* compressor = nullptr;
    ~State() { libdeflate_free_compressor(compressor); }
};

SectionCompressor::SectionCompressor() : m_state(new (std::nothrow) State) {}

SectionCompressor::~SectionCompressor() = default;

size_t SectionCompressor::Compress(uint8_t* dst, size_t space, const uint8_t* src, size_t length) {
    if (!m_state)
        return 0;
    if (!m_state->compressor)
        m_state->compressor = libdeflate_alloc_compressor(kLevel);
    if (!m_state->compressor)
        return 0;
    return libdeflate_zlib_compress(m_state->compressor, src, length, dst, space);
}

uint64_t SectionCompressor::Bound(uint64_t length) {
    return std::max<uint64_t>(libdeflate_zlib_compress_bound(nullptr, size_t(length)), compressBound(uLong(length)));
}

} // namespace scv2
