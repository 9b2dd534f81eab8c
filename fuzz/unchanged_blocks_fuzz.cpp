// The decoder's two ways of drawing a frame sequence held to each other on arbitrary bytes: one decoder copies
// every "unchanged" block back from its history, the other is told its picture still holds the last frame and
// leaves them alone. Results and pixels must agree after every frame, and the block rows reported unchanged must
// hold what they held. The input is cut into frames as in the decoder target (FrameSequence.h). Each frame's
// sections are also inflated by zlib as a check on the build's inflater: both must take or refuse the frame's
// block map alike.
#include "common/codec/FrameHeader.h"
#include "common/codec/InflatedSection.h"
#include "common/codec/ScreenDecoder.h"
#include "fuzz/FrameSequence.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void CheckInflaters(const uint8_t* frame, size_t length) {
    scv2::FrameHeader h;
    if (!scv2::ReadFrameHeader(frame, length, h))
        return;
    const scv2::FrameSectionOffsets at = scv2::SectionOffsets(h);
    if (at.blockMap + h.blockMapSize > length)
        return;
    scv2::InflatedSection a, b;
    const uint64_t capacity = uint64_t(h.blockColumns()) * h.blockRows() + 1;
    const bool za = scv2::InflateSectionWithZlib(frame + at.blockMap, h.blockMapSize, capacity, a);
    const bool zb = scv2::InflateSection(frame + at.blockMap, h.blockMapSize, capacity, b);
    if (za != zb || a.length != b.length || (za && std::memcmp(a.data(), b.data(), a.length) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scv2::ScreenDecoder copying, skipping;
    CTPImage copied, kept, before;
    fuzzframes::ForEachFrame(data, size, [&](const uint8_t* frame, size_t length) {
        CheckInflaters(frame, length);
        before.DuplicateFrom(&kept);
        const int a = copying.Decode(frame, length, copied);
        const int b = skipping.Decode(frame, length, kept, true);
        if (a != b || copied.Width() != kept.Width() || copied.Height() != kept.Height() ||
            (copied.HasPixels() && std::memcmp(copied.Pixels(), kept.Pixels(), copied.GetAreaByteSize()) != 0))
            std::abort();
        const auto& rows = skipping.ChangedBlockRows();
        if (before.HasPixels() && before.Width() == kept.Width() && before.Height() == kept.Height()) {
            for (size_t r = 0; r < rows.size() && r * 16 < kept.Height(); ++r) {
                if (rows[r])
                    continue;
                const size_t lines = std::min<size_t>(16, kept.Height() - r * 16);
                if (std::memcmp(before.GetBuffer(0, int(r * 16)), kept.GetBuffer(0, int(r * 16)),
                                lines * kept.Width() * 4) != 0)
                    std::abort();
            }
        }
    });
    return 0;
}
