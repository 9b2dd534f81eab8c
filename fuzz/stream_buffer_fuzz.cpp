// Screen-cast stream buffers as a compositor may fill them, read by the portal capture: any chunk offset, size
// and stride, header flags, damage regions and cursor metadata (bitmap offsets, sizes, strides, formats) over
// memory of the sizes the buffer really has; then two grabs of the picture. Nothing may be read outside the
// buffer, and a cursor image must fit its own size.
//
// Input: format (1), width (1), height (1), chunk offset (4), size (4), stride (4), chunk flags (1), header flags
// (1), damage bytes (2) and cursor bytes (2) as lengths, then the damage metadata, the cursor metadata and the
// picture memory, each as long as the bytes left allow.
#include "common/capture/BandGrabber.h"
#include "common/capture/StreamCaptureSource.h"
#include "platform/portal/StreamBufferReader.h"
#include "tests/support/TestClocks.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t Take(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint32_t(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        n = std::min(n, size - std::min(at, size));
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const StreamPixelFormat format = StreamPixelFormat(in.Take(1) % 8);
    const int width = int(in.Take(1) % 64) + 1;
    const int height = int(in.Take(1) % 64) + 1;
    spa_chunk chunk{};
    chunk.offset = in.Take(4);
    chunk.size = in.Take(4);
    chunk.stride = int32_t(in.Take(4));
    chunk.flags = int32_t(in.Take(1));
    spa_meta_header header{};
    header.flags = in.Take(1);
    const size_t damageBytes = in.Take(2) % 512;
    const size_t cursorBytes = in.Take(2);
    std::vector<uint8_t> damage = in.Bytes(damageBytes);
    std::vector<uint8_t> cursor = in.Bytes(cursorBytes);
    std::vector<uint8_t> picture = in.Bytes(size);
    // Metadata sits in memory aligned as PipeWire aligns it.
    std::vector<uint64_t> damageMemory((damage.size() + 7) / 8 + 1), cursorMemory((cursor.size() + 7) / 8 + 1);
    std::memcpy(damageMemory.data(), damage.data(), damage.size());
    std::memcpy(cursorMemory.data(), cursor.data(), cursor.size());

    spa_meta metas[3] = {};
    metas[0] = {SPA_META_Header, sizeof header, &header};
    metas[1] = {SPA_META_VideoDamage, uint32_t(damage.size()), damageMemory.data()};
    metas[2] = {SPA_META_Cursor, uint32_t(cursor.size()), cursorMemory.data()};
    spa_data plane{};
    plane.type = SPA_DATA_MemPtr;
    plane.maxsize = uint32_t(picture.size()); // what is mapped
    plane.data = picture.empty() ? nullptr : picture.data();
    plane.chunk = &chunk;
    spa_buffer buffer{};
    buffer.n_metas = 3;
    buffer.metas = metas;
    buffer.n_datas = 1;
    buffer.datas = &plane;

    StreamCaptureSource source;
    if (!source.SetFormat(width, height, format))
        std::abort();
    testsupport::StillClock clock(1);
    BandGrabber grabber(source, clock);
    std::vector<DamageRect> scratch;
    for (int pass = 0; pass < 2; ++pass) {
        ReadStreamBuffer(buffer, true, true, width, source, scratch);
        if (grabber.Grab(nullptr) != BandGrabber::Result::kGrabbed)
            std::abort();
        const CursorImage image = source.QueryCursor();
        if (!image.empty() && (image.width > kMaxStreamCursorSide || image.height > kMaxStreamCursorSide ||
                               image.argb.size() != size_t(image.width) * size_t(image.height)))
            std::abort();
    }
    return 0;
}
