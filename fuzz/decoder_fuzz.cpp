// ScreenDecoder on arbitrary bytes, read as a sequence of frames: the input is cut before every "SCV2", so a
// concatenation of frame files (a key frame and its deltas) is a sequence, and bytes before the first magic
// are a frame of their own. One decoder and one picture serve the whole sequence, as on a station channel.
// Frames that claim more than 4 Mpixel are skipped: the decoder takes them (up to 8192 x 8192), but each one
// costs a quarter of a second of clearing and copying and would slow the search tenfold. The unit tests
// decode frames of the largest accepted width and height.
#include "common/codec/ScreenDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const uint8_t* NextMagic(const uint8_t* from, const uint8_t* end) {
    for (const uint8_t* p = from; p + 4 <= end; ++p)
        if (std::memcmp(p, "SCV2", 4) == 0)
            return p;
    return end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScreenDecoder decoder;
    CTPImage picture;
    // The same sequence through a decoder held to 2 MiB, as a station channel holds its decoder to its budget:
    // whatever it accepts is whole, whatever would pass the limit is refused.
    ScreenDecoder limited;
    limited.setMemoryLimit(size_t(2) << 20);
    CTPImage limitedPicture;
    const uint8_t* end = data + size;
    const uint8_t* start = data;
    while (start < end) {
        const uint8_t* next = NextMagic(start + 1, end);
        // Each frame gets a buffer of exactly its own bytes, so a read past them is an overrun ASan sees.
        const size_t length = size_t(next - start);
        if (length >= 10) {
            const uint32_t w = uint32_t(start[6] | start[7] << 8), h = uint32_t(start[8] | start[9] << 8);
            if (w <= ScreenDecoder::kMaxDimension && h <= ScreenDecoder::kMaxDimension &&
                w * h > (4u << 20)) {
                start = next;
                continue;
            }
        }
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length]);
        std::memcpy(frame.get(), start, length);
        if (decoder.decode(frame.get(), length, picture)) {
            const auto& h = decoder.header();
            if (picture.Width() != h.width || picture.Height() != h.height)
                std::abort();
            (void)picture.GetPixel(int(h.width - 1), int(h.height - 1));
        }
        if (limited.decode(frame.get(), length, limitedPicture)) {
            if (limited.overMemoryLimit() ||
                uint64_t(limitedPicture.Width()) * limitedPicture.Height() * 4 > (size_t(2) << 20))
                std::abort();
        }
        start = next;
    }
    return 0;
}
