#pragma once
// One zlib section of a frame, inflated into a buffer sized for the longest stream a conformant encoder writes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

struct InflatedSection {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0; // bytes actually inflated; readers treat everything after them as 0

    const uint8_t* data() const { return bytes.get(); }
};

// Inflates `size` bytes at `src` (one zlib stream, `uncompress`) into a fresh buffer of `capacity` bytes.
// False when the stream is empty or broken, when it would inflate to more than `capacity`, or when the
// buffer cannot be had. The buffer is not cleared: only the inflated bytes are ever read.
bool InflateSection(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out);

} // namespace scv2
