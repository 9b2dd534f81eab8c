/*
 * Takes one PipeWire buffer apart and passes what it finds to a StreamCaptureSource.
 * ReadStreamBuffer handles the cursor first and the picture second, so a buffer with an unusable
 * picture can still move the pointer. ReadCursor and ReadPicture compare the producer's offsets
 * with the size of the block before they form a pointer from them. A picture that could not be
 * taken makes ReadStreamBuffer ask the sink for a whole one next time.
 */
#include "platform/portal/StreamBufferReader.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>

namespace {

void ReadCursor(const spa_buffer& buffer, StreamCaptureSource& sink) {
    const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
    if (!meta || !meta->data || meta->size < sizeof(spa_meta_cursor))
        return;
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    if (!spa_meta_cursor_is_valid(cursor))
        return; // nothing new about the cursor in this buffer
    // The position is passed on before the bitmap is looked at, because the returns below concern
    // only the image.
    sink.TakePointer(cursor->position.x, cursor->position.y);
    // An offset of 0, or one that would overlap the cursor header, means there is no bitmap. The
    // sum is made in size_t so that a huge 32-bit offset does not wrap in 64-bit builds.
    if (cursor->bitmap_offset < sizeof(spa_meta_cursor) ||
        size_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) > meta->size)
        return; // the same image as before
    const auto* bitmap =
        reinterpret_cast<const spa_meta_bitmap*>(static_cast<const uint8_t*>(meta->data) + cursor->bitmap_offset);
    if (!spa_meta_bitmap_is_valid(bitmap))
        return;
    // Bytes from the bitmap header to the end of the metadata. With a size of 1000, a
    // bitmap_offset of 100 and a pixel offset of 40, room is 900 and 860 bytes are left for
    // pixels.
    const size_t room = meta->size - cursor->bitmap_offset;
    if (bitmap->offset < sizeof(spa_meta_bitmap) || bitmap->offset >= room) {
        sink.TakeCursor(CursorImage{}); // no pixels: the cursor is hidden
        return;
    }
    // A bitmap in an unknown format is skipped, and the sink is not told of any change to the
    // image.
    StreamPixelFormat format;
    if (!StreamFormatOfVideoFormat(bitmap->format, format))
        return;
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(bitmap) + bitmap->offset;
    sink.TakeCursor(CursorFromStreamBitmap(format, pixels, room - bitmap->offset, int(bitmap->size.width),
                                           int(bitmap->size.height), bitmap->stride, cursor->hotspot.x,
                                           cursor->hotspot.y));
}

// false when the buffer holds a picture that cannot be read (its damage is lost with it).
bool ReadPicture(const spa_buffer& buffer, int width, StreamCaptureSource& sink, std::vector<DamageRect>& damage) {
    // The header metadata is optional: without it the picture is still read, and only its
    // corrupted flag rejects the buffer here.
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
        return false;
    if (buffer.n_datas < 1 || !buffer.datas)
        return false;
    const spa_data& data = buffer.datas[0];
    if (!data.chunk || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return false;
    // Tested before the data pointer, so a cursor update that carries no picture memory counts as
    // success and does not force a whole picture next.
    if (data.chunk->size == 0)
        return true; // a cursor-only update: the picture did not change
    const uint32_t offset = data.chunk->offset;
    if (!data.data || offset >= data.maxsize)
        return false;
    // The chunk is cut to the memory that is there: with maxsize 1000, offset 200 and size 900,
    // bytes is 800. The offset check above keeps the subtraction from going below zero.
    const size_t bytes = std::min<size_t>(data.chunk->size, data.maxsize - offset);
    // The fallback assumes four bytes per pixel and no padding, so a width of 1920 gives 7680.
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    // Stays null when the buffer has no damage metadata. Metadata without a valid region gives an
    // empty list instead, so TakeFrame can tell the two apart.
    const std::vector<DamageRect>* damageRects = nullptr;
    if (const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage); meta && meta->data) {
        damage.clear();
        // The array ends at its first empty region, or where the metadata ends.
        const size_t count = meta->size / sizeof(spa_meta_region);
        const auto* regions = static_cast<const spa_meta_region*>(meta->data);
        for (size_t i = 0; i < count && spa_meta_region_is_valid(&regions[i]); ++i)
            damage.push_back({regions[i].region.position.x, regions[i].region.position.y,
                              int64_t(regions[i].region.size.width), int64_t(regions[i].region.size.height)});
        damageRects = &damage;
    }
    return sink.TakeFrame(static_cast<const uint8_t*>(data.data) + offset, bytes, stride, damageRects);
}

} // namespace

// out is written only when the result is true, so a caller must check the result before using it.
bool StreamFormatOfVideoFormat(uint32_t video, StreamPixelFormat& out) {
    switch (video) {
    case SPA_VIDEO_FORMAT_BGRx:
        out = StreamPixelFormat::kBgrx;
        return true;
    case SPA_VIDEO_FORMAT_BGRA:
        out = StreamPixelFormat::kBgra;
        return true;
    case SPA_VIDEO_FORMAT_RGBx:
        out = StreamPixelFormat::kRgbx;
        return true;
    case SPA_VIDEO_FORMAT_RGBA:
        out = StreamPixelFormat::kRgba;
        return true;
    case SPA_VIDEO_FORMAT_xRGB:
        out = StreamPixelFormat::kXrgb;
        return true;
    case SPA_VIDEO_FORMAT_ARGB:
        out = StreamPixelFormat::kArgb;
        return true;
    case SPA_VIDEO_FORMAT_xBGR:
        out = StreamPixelFormat::kXbgr;
        return true;
    case SPA_VIDEO_FORMAT_ABGR:
        out = StreamPixelFormat::kAbgr;
        return true;
    default:
        return false;
    }
}

void ReadStreamBuffer(const spa_buffer& buffer, bool readCursor, bool pictureFormatKnown, int width,
                      StreamCaptureSource& sink, std::vector<DamageRect>& scratch) {
    // The cursor does not depend on the picture's format, so it is read even before that has been
    // agreed.
    if (readCursor)
        ReadCursor(buffer, sink);
    // Damage says what changed since the picture before, so after a picture that was not taken the next one is
    // taken whole.
    if (pictureFormatKnown && !ReadPicture(buffer, width, sink, scratch))
        sink.TakeWholeNext();
}
