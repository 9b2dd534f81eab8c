/*
 * Deflates sections with two libdeflate compressors, one per effort, made when first needed and
 * kept in the State until it is destroyed.
 */
#include "common/codec/SectionCompressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>

namespace scv2 {
namespace {

// Level 6 makes sections of the size zlib's default level makes, in about half the time.
constexpr int kThoroughLevel = 6;
constexpr int kQuickLevel = 4;

} // namespace

struct SectionCompressor::State {
    libdeflate_compressor* thorough = nullptr; // each made on first use
    libdeflate_compressor* quick = nullptr;
    ~State() {
        libdeflate_free_compressor(thorough);
        libdeflate_free_compressor(quick);
    }
};

SectionCompressor::SectionCompressor() : m_state(new (std::nothrow) State) {}

// Defined here because the unique_ptr can only delete State where the type is complete.
SectionCompressor::~SectionCompressor() = default;

size_t SectionCompressor::Compress(uint8_t* dst, size_t space, const uint8_t* src, size_t length,
                                   SectionEffort effort) {
    if (!m_state)
        return 0;
    const bool quick = effort == SectionEffort::Quick;
    libdeflate_compressor*& compressor = quick ? m_state->quick : m_state->thorough;
    // A failed allocation leaves the pointer null, so the next call with this effort tries again.
    if (!compressor)
        compressor = libdeflate_alloc_compressor(quick ? kQuickLevel : kThoroughLevel);
    if (!compressor)
        return 0;
    return libdeflate_zlib_compress(compressor, src, length, dst, space);
}

uint64_t SectionCompressor::Bound(uint64_t length) {
    // A null compressor asks libdeflate for a bound that holds at any level, so it covers both
    // efforts.
    return std::max<uint64_t>(libdeflate_zlib_compress_bound(nullptr, size_t(length)), compressBound(uLong(length)));
}

} // namespace scv2
