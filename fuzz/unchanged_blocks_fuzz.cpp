// The decoder's two ways of drawing a frame sequence held to each other on arbitrary bytes: one decoder copies
// every "unchanged" block back from its history, the other is told its picture still holds the last frame and
// leaves them alone. Results and pixels must agree after every frame, and the block rows reported unchanged must
// hold what they held. The input is cut before every "SCV2", as in the decoder target; frames that claim more
// than 4 Mpixel are skipped for speed. Each frame's sections are also inflated by zlib as a check on the
// build's inflater: both must take or refuse the frame's block map alike.
#include "common/codec/FrameHeader.h"
#include "common/codec/InflatedSection.h"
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
    ScreenDecoder copying, skipping;
    CTPImage copied, kept, before;
    const uint8_t* end = data + size;
    const uint8_t* start = data;
    while (start < end) {
        const uint8_t* next = NextMagic(start + 1, end);
        const size_t length = size_t(next - start);
        if (length >= 10) {
            const uint32_t w = uint32_t(start[6] | start[7] << 8), h = uint32_t(start[8] | start[9] << 8);
            if (w <= ScreenDecoder::kMaxDimension && h <= ScreenDecoder::kMaxDimension && w * h > (4u << 20)) {
                start = next;
                continue;
            }
        }
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length]);
        std::memcpy(frame.get(), start, length);
        CheckInflaters(frame.get(), length);
        before.DuplicateFrom(&kept);
        const int a = copying.decode(frame.get(), length, copied);
        const int b = skipping.decode(frame.get(), length, kept, true);
        if (a != b || copied.Width() != kept.Width() || copied.Height() != kept.Height() ||
            (copied.HasPixels() && std::memcmp(copied.Pixels(), kept.Pixels(), copied.GetAreaByteSize()) != 0))
            std::abort();
        const auto& rows = skipping.changedBlockRows();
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
        start = next;
    }
    return 0;
}
