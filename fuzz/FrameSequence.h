#pragma once
// A fuzz input read as a sequence of frames: it is cut before every "SCV2", so a concatenation of frame files (a
// key frame and its deltas) is a sequence, and bytes before the first magic are a frame of their own. Frames that
// claim more than 4 Mpixel are skipped: the decoder takes them (up to 8192 x 8192), but each one costs a quarter
// of a second of clearing and copying and would slow the search tenfold.

#include "common/codec/ScreenDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzzframes {

inline const uint8_t* NextMagic(const uint8_t* from, const uint8_t* end) {
    for (const uint8_t* p = from; p + 4 <= end; ++p)
        if (std::memcmp(p, "SCV2", 4) == 0)
            return p;
    return end;
}

// Calls take(frame, length) for each frame in turn. Each frame gets a buffer of exactly its own bytes, so a read
// past them is an overrun ASan sees.
template <typename Take> void ForEachFrame(const uint8_t* data, size_t size, Take&& take) {
    const uint8_t* end = data + size;
    const uint8_t* start = data;
    while (start < end) {
        const uint8_t* next = NextMagic(start + 1, end);
        const size_t length = size_t(next - start);
        if (length >= 10) {
            const uint32_t w = uint32_t(start[6] | start[7] << 8), h = uint32_t(start[8] | start[9] << 8);
            constexpr uint32_t kMax = scv2::ScreenDecoder::kMaxDimension;
            if (w <= kMax && h <= kMax && w * h > (4u << 20)) {
                start = next;
                continue;
            }
        }
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length]);
        std::memcpy(frame.get(), start, length);
        take(frame.get(), length);
        start = next;
    }
}

} // namespace fuzzframes
