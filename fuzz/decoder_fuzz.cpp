// scv2::ScreenDecoder on arbitrary bytes, read as a sequence of frames (see FrameSequence.h for how the input is cut
// and which frames are skipped). One decoder and one picture serve the whole sequence, as on a station channel.
// The unit tests decode frames of the largest accepted width and height.
#include "common/codec/ScreenDecoder.h"
#include "fuzz/FrameSequence.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scv2::ScreenDecoder decoder;
    CTPImage picture;
    // The same sequence through a decoder held to 2 MiB, as a station channel holds its decoder to its budget:
    // whatever it accepts is whole, whatever would pass the limit is refused.
    scv2::ScreenDecoder limited;
    limited.SetMemoryLimit(size_t(2) << 20);
    CTPImage limitedPicture;
    fuzzframes::ForEachFrame(data, size, [&](const uint8_t* frame, size_t length) {
        if (decoder.Decode(frame, length, picture)) {
            const auto& h = decoder.Header();
            if (picture.Width() != h.width || picture.Height() != h.height)
                std::abort();
            (void)picture.GetPixel(int(h.width - 1), int(h.height - 1));
        }
        if (limited.Decode(frame, length, limitedPicture)) {
            if (limited.OverMemoryLimit() ||
                uint64_t(limitedPicture.Width()) * limitedPicture.Height() * 4 > (size_t(2) << 20))
                std::abort();
        }
    });
    return 0;
}
