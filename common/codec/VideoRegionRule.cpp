#include "common/codec/VideoRegionRule.h"

#include <algorithm>
#include <array>

void VideoRegionRule::Reset(int width, int height) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_columns = (m_width + kTile - 1) / kTile;
    m_rows = (m_height + kTile - 1) / kTile;
    m_run.assign(size_t(m_columns) * size_t(m_rows), 0);
    m_photo.assign(m_run.size(), 0);
    m_region = {};
    m_stillGrabs = 0;
}

const video_region::Rect& VideoRegionRule::Update(const uint8_t* changed, const uint8_t* photo) {
    int left = m_columns, top = m_rows, right = -1, bottom = -1, moving = 0;
    bool regionChanged = false;
    int movingInside = 0;
    const int rx0 = m_region.x / kTile, ry0 = m_region.y / kTile;
    const int rx1 = (m_region.x + m_region.width + kTile - 1) / kTile;
    const int ry1 = (m_region.y + m_region.height + kTile - 1) / kTile;
    for (int ty = 0; ty < m_rows; ++ty)
        for (int tx = 0; tx < m_columns; ++tx) {
            const size_t i = size_t(ty) * size_t(m_columns) + size_t(tx);
            if (changed[i]) {
                m_run[i] = uint8_t(std::min(m_run[i] + 1, 255));
                m_photo[i] = photo[i] ? 1 : 0;
            } else {
                m_run[i] = 0;
            }
            const bool inside = !m_region.empty() && tx >= rx0 && tx < rx1 && ty >= ry0 && ty < ry1;
            if (inside && changed[i])
                regionChanged = true;
            if (m_run[i] < kMovingGrabs || !m_photo[i])
                continue;
            ++moving;
            movingInside += inside;
            left = std::min(left, tx);
            top = std::min(top, ty);
            right = std::max(right, tx);
            bottom = std::max(bottom, ty);
        }

    if (!m_region.empty()) {
        m_stillGrabs = regionChanged ? 0 : m_stillGrabs + 1;
        const bool movedAway = moving - movingInside >= kMinTiles && moving - movingInside > movingInside;
        if (m_stillGrabs >= kStillGrabsToEnd || movedAway) {
            m_region = {};
            m_stillGrabs = 0;
        }
        return m_region;
    }
    if (moving < kMinTiles)
        return m_region;
    const int boxTiles = (right - left + 1) * (bottom - top + 1);
    if (moving * 100 < kMinDensityPercent * boxTiles)
        return m_region;
    video_region::Rect r;
    r.x = left * kTile;
    r.y = top * kTile;
    r.width = (std::min((right + 1) * kTile, m_width) - r.x) & ~1;
    r.height = (std::min((bottom + 1) * kTile, m_height) - r.y) & ~1;
    r.width = std::min(r.width, video_region::kMaxSide);
    r.height = std::min(r.height, video_region::kMaxSide);
    if (video_region::IsValidRect(r)) {
        m_region = r;
        m_stillGrabs = 0;
    }
    return m_region;
}

bool VideoRegionRule::LooksLikePhoto(const CPixel* pixels, int stride, int w, int h) {
    // An open-addressing set of the colours seen, big enough that it never fills before the answer is known.
    constexpr size_t kSlots = 1024;
    std::array<uint32_t, kSlots> slots;
    slots.fill(0xFFFFFFFFu);
    int distinct = 0;
    for (int y = 0; y < h; ++y) {
        const CPixel* row = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = uint32_t(row[x].red) << 16 | uint32_t(row[x].green) << 8 | row[x].blue;
            size_t slot = (c * 2654435761u) >> 22;
            while (slots[slot] != 0xFFFFFFFFu && slots[slot] != c)
                slot = (slot + 1) & (kSlots - 1);
            if (slots[slot] == c)
                continue;
            slots[slot] = c;
            if (++distinct >= kPhotoColours)
                return true;
        }
    }
    return false;
}
