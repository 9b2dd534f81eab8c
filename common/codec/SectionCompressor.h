#pragma once
// Compresses the zlib sections of a frame: block map, palette, colours, pattern, pixels and the photo DC bytes.
//
// Any zlib stream is a valid section (the decoder inflates with `uncompress`), so the encoder is free to choose how
// it deflates. With libdeflate present the sections are deflated by it at level 6: on desktop streams it takes
// about half of zlib's time for the same size. Without it zlib deflates at its default level, exactly as
// `compress` would. Either way one compressor is kept for the encoder's life, so a frame does not allocate, clear
// and free deflate state for every section.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

class SectionCompressor {
public:
    SectionCompressor();
    ~SectionCompressor();
    SectionCompressor(const SectionCompressor&) = delete;
    SectionCompressor& operator=(const SectionCompressor&) = delete;

    // Compresses `length` bytes at `src` into one zlib stream at `dst`, which has room for `space` bytes. The
    // stream's size, or 0 when it does not fit or memory is short.
    size_t Compress(uint8_t* dst, size_t space, const uint8_t* src, size_t length);

    // Room that always holds the stream of `length` bytes, whichever deflater is built in.
    static uint64_t Bound(uint64_t length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace scv2
