/*
 * Decodes a region's picture into a buffer of its own and copies it into the channel's picture
 * once the next frame is there. Take comes before DrawKept, and a kept picture has one chance to
 * be drawn: the next message or the next DrawKept call drops it, even when it does not fit.
 */
#include "station/VideoRegionPainter.h"

#include <algorithm>
#include <cstring>

bool VideoRegionPainter::Take(uint32_t type, const uint8_t* payload, uint32_t length) {
    m_haveKept = false;
    if (type == video_region::kRegionEnded) {
        if (video_region::ParseRegionEnded(payload, length)) {
            m_decoder.Reset();
            m_stream = {};
        }
        return false;
    }
    video_region::RegionPicture region;
    if (type != video_region::kRegionPicture || !video_region::ParseRegionPicture(payload, length, &region))
        return false;
    const video_region::Rect& r = region.rect;
    if (region.streamStart) {
        m_decoder.Reset();
        m_stream = r;
    } else if (r != m_stream) {
        return false;
    }
    m_kept.resize(size_t(r.width) * size_t(r.height));
    if (!m_decoder.Decode(region.accessUnit, region.accessUnitBytes, r.width, r.height, m_kept.data(), r.width)) {
        // Nothing more of this stream can be shown correctly: wait for its next start.
        m_stream = {};
        return false;
    }
    m_keptRect = r;
    m_haveKept = true;
    return true;
}

bool VideoRegionPainter::DrawKept(CTPImage& picture, std::vector<uint8_t>& changedRows) {
    if (!m_haveKept)
        return false;
    m_haveKept = false;
    const video_region::Rect& r = m_keptRect;
    if (!picture.HasPixels() || size_t(r.x) + size_t(r.width) > picture.Width() ||
        size_t(r.y) + size_t(r.height) > picture.Height())
        return false;
    for (int y = 0; y < r.height; ++y)
        std::memcpy(picture.GetBuffer(r.x, r.y + y), m_kept.data() + size_t(y) * size_t(r.width),
                    size_t(r.width) * sizeof(CPixel));
    // Marks already in the vector stay; entries added here start at 0.
    changedRows.resize((picture.Height() + 15) / 16, 0);
    // A region at y 24 with height 40 covers pixel rows 24 to 63: the loop runs from 1 up to 79 /
    // 16 = 4, marking block rows 1, 2 and 3.
    for (int row = r.y / 16; row < (r.y + r.height + 15) / 16 && size_t(row) < changedRows.size(); ++row)
        changedRows[size_t(row)] = 1;
    return true;
}
