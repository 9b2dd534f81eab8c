#include "station/VideoRegionPainter.h"

bool VideoRegionPainter::Take(uint32_t type, const uint8_t* payload, uint32_t length, CTPImage& picture,
                              const std::vector<uint8_t>** changedRows) {
    *changedRows = nullptr;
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
    if (!picture.HasPixels() || size_t(r.x) + size_t(r.width) > picture.Width() ||
        size_t(r.y) + size_t(r.height) > picture.Height())
        return false;
    if (!m_decoder.Decode(region.accessUnit, region.accessUnitBytes, r.width, r.height, picture.GetBuffer(r.x, r.y),
                          int(picture.Width()))) {
        // Nothing more of this stream can be shown correctly: wait for its next start.
        m_stream = {};
        return false;
    }
    m_rows.assign((picture.Height() + 15) / 16, 0);
    for (int row = r.y / 16; row < (r.y + r.height + 15) / 16 && size_t(row) < m_rows.size(); ++row)
        m_rows[size_t(row)] = 1;
    *changedRows = &m_rows;
    return true;
}
