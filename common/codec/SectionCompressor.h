#pragma once
// Compresses the zlib sections of a frame: block map, palette, colours, pattern, pixels and the photo DC bytes.
//
// Any zlib stream is a valid section (the decoder inflates with `uncompress`), so the encoder is free to choose how
// it deflates. With libdeflate present the sections are deflated by it: at level 6 (Thorough) it takes about half
// of zlib's time for the same size; level 4 (Quick) takes another quarter off for about 3 % more bytes, which key
// frames, rare and all of the screen at once, are worth. Without libdeflate zlib deflates every section at its
// default level, exactly as `compress` would. Either way the compressors are kept for the encoder's life, so a
// frame does not allocate, clear and free deflate state for every section.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scv2 {

enum class SectionEffort {
    Thorough, // the size of zlib's default level
    Quick,    // faster, a few per cent larger
};

class SectionCompressor {
public:
    SectionCompressor();
    ~SectionCompressor();
    SectionCompressor(const SectionCompressor&) = delete;
    SectionCompressor& operator=(const SectionCompressor&) = delete;

    // Compresses `length` bytes at `src` into one zlib stream at `dst`, which has room for `space` bytes. The
    // stream's size, or 0 when it does not fit or memory is short.
    size_t Compress(uint8_t* dst, size_t space, const uint8_t* src, size_t length,
                    SectionEffort effort = SectionEffort::Thorough);

    // Room that always holds the stream of `length` bytes, whichever deflater is built in.
    static uint64_t Bound(uint64_t length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace scv2
