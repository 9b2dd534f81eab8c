#pragma once
// One zlib section of a frame, inflated into a buffer sized for the longest stream a conformant encoder
// writes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

struct InflatedSection {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t allocated = 0; // size of `bytes`
    size_t length = 0;      // bytes inflated by the last call; readers treat everything after them as 0

    const uint8_t* data() const { return bytes.get(); }
    // Forgets the content and keeps the buffer for the next frame.
    void empty() { length = 0; }
};

// Inflates `size` bytes at `src` (one zlib stream) into `out`, allowing at most `capacity` bytes. The buffer is
// reused when it is large enough, so a decoder that keeps its sections between frames does not fault fresh pages
// in for every frame; it is never cleared, because only the inflated bytes are ever read. False (and `out` empty)
// when the stream is empty or broken, when it would inflate to more than `capacity`, or when the buffer cannot be
// had. Bytes after the end of the stream are ignored.
//
// libdeflate inflates when the build has it (about twice zlib's speed, one decompressor per thread), zlib
// otherwise; both accept and refuse the same streams and produce the same bytes.
bool InflateSection(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out);

// The same with zlib whatever the build has, to hold the fast path to it.
bool InflateSectionWithZlib(const uint8_t* src, size_t size, uint64_t capacity, InflatedSection& out);

// Whether InflateSection uses libdeflate.
bool InflatesWithLibdeflate();

} // namespace scv2
