// Screen-cast buffers as PipeWire hands them over, read into the capture: a buffer whose picture cannot be read
// takes its damage with it, so the picture after it is taken whole; a cursor-only update is no such loss.
#include "common/capture/BandGrabber.h"
#include "common/capture/StreamCaptureSource.h"
#include "platform/portal/StreamBufferReader.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

class StillClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override { return 5; }
    uint32_t SystemMs() override { return 5; }
    void SleepMs(int) override {}
};

constexpr int kSide = 32;

// One buffer as a producer fills it: a header, damage regions and one plane of BGRx pixels, all grey but what
// Paint changes.
struct StreamBuffer {
    spa_meta_header header{};
    std::vector<spa_meta_region> regions;
    std::vector<uint8_t> memory = std::vector<uint8_t>(size_t(kSide) * kSide * 4, 0x40);
    spa_chunk chunk{};
    spa_meta metas[2] = {};
    spa_data plane{};
    spa_buffer buffer{};

    StreamBuffer() {
        chunk.size = uint32_t(memory.size());
        chunk.stride = kSide * 4;
        plane.type = SPA_DATA_MemPtr;
        plane.maxsize = uint32_t(memory.size());
        plane.data = memory.data();
        plane.chunk = &chunk;
        buffer.n_metas = 2;
        buffer.metas = metas;
        buffer.n_datas = 1;
        buffer.datas = &plane;
    }
    StreamBuffer(const StreamBuffer&) = delete;
    void Paint(int x, int y, uint8_t blue) { memory[(size_t(y) * kSide + size_t(x)) * 4] = blue; }
    // Damage naming the rectangles given (with the empty region that ends the list).
    void Damage(std::vector<spa_region> named) {
        regions.clear();
        for (const spa_region& r : named)
            regions.push_back({r});
        regions.push_back({});
    }
    const spa_buffer& Get() {
        metas[0] = {SPA_META_Header, sizeof header, &header};
        metas[1] = {SPA_META_VideoDamage, uint32_t(regions.size() * sizeof(spa_meta_region)), regions.data()};
        return buffer;
    }
};

// Each case spoils a buffer whose damage names a change, then a good buffer names only another change: the first
// change shows when the good picture was taken whole (or when the spoilt buffer was read after all).
TEST(StreamBufferReaderTest, APictureThatCannotBeReadMakesTheNextOneWhole) {
    const struct {
        const char* name;
        std::function<void(StreamBuffer&)> spoil;
        bool changeShows;
    } cases[] = {
        {"a header marked corrupted", [](StreamBuffer& b) { b.header.flags = SPA_META_HEADER_FLAG_CORRUPTED; }, true},
        {"a chunk marked corrupted", [](StreamBuffer& b) { b.chunk.flags = SPA_CHUNK_FLAG_CORRUPTED; }, true},
        {"memory not mapped", [](StreamBuffer& b) { b.plane.data = nullptr; }, true},
        {"a chunk offset past the memory", [](StreamBuffer& b) { b.chunk.offset = b.plane.maxsize; }, true},
        {"a chunk too short for the picture", [](StreamBuffer& b) { b.chunk.size = kSide * 4; }, true},
        {"no plane at all", [](StreamBuffer& b) { b.buffer.n_datas = 0; }, true},
        // No picture came, so none was lost: the next picture follows its damage.
        {"a cursor-only update", [](StreamBuffer& b) { b.chunk.size = 0; }, false},
        {"nothing wrong (read as it is)", [](StreamBuffer&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StillClock clock;
        StreamCaptureSource source(clock);
        BandGrabber grabber(source, clock);
        std::vector<DamageRect> scratch;
        ASSERT_TRUE(source.SetFormat(kSide, kSide, StreamPixelFormat::kBgrx));
        StreamBuffer first;
        first.Damage({{{0, 0}, {kSide, kSide}}});
        ReadStreamBuffer(first.Get(), false, true, kSide, source, scratch);
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        ASSERT_EQ(grabber.CurrentFrame().GetPixel2(3, 5).blue, 0x40);

        StreamBuffer spoilt;
        spoilt.Paint(3, 5, 0x90);
        spoilt.Damage({{{3, 5}, {1, 1}}});
        c.spoil(spoilt);
        ReadStreamBuffer(spoilt.Get(), false, true, kSide, source, scratch);
        StreamBuffer next;
        next.Paint(3, 5, 0x90);
        next.Paint(20, 25, 0xa0);
        next.Damage({{{20, 25}, {1, 1}}});
        ReadStreamBuffer(next.Get(), false, true, kSide, source, scratch);
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(20, 25).blue, 0xa0);
        EXPECT_EQ(grabber.CurrentFrame().GetPixel2(3, 5).blue, c.changeShows ? 0x90 : 0x40);
    }
}

} // namespace
