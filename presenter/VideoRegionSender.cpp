#include "presenter/VideoRegionSender.h"

#include <algorithm>
#include <cstring>

VideoRegionSender::VideoRegionSender(std::unique_ptr<RegionVideoEncoder> encoder) : m_encoder(std::move(encoder)) {}

void VideoRegionSender::Forget() {
    m_width = m_height = 0;
    m_active = {};
    m_ruleBox = {};
    m_lastCurrent = false;
    m_scvCurrent = false;
    m_hasMessage = false;
}

void VideoRegionSender::MarkRows(const video_region::Rect& r, uint8_t* changeMap, size_t mapRows) const {
    for (int row = r.y / 16; row < (r.y + r.height + 15) / 16 && size_t(row) < mapRows; ++row)
        changeMap[row] = 1;
}

void VideoRegionSender::TrackTiles(const CTPImage& frame, const uint8_t* changeMap, size_t mapRows) {
    constexpr int kT = VideoRegionRule::kTile;
    std::fill(m_changed.begin(), m_changed.end(), uint8_t(0));
    for (int ty = 0; ty < m_rule.Rows(); ++ty) {
        bool marked = false;
        for (int row = ty * kT / 16; row < (ty + 1) * kT / 16 && size_t(row) < mapRows; ++row)
            marked = marked || changeMap[row];
        if (!marked)
            continue;
        const int top = ty * kT, rows = std::min(kT, m_height - top);
        for (int tx = 0; tx < m_rule.Columns(); ++tx) {
            const int left = tx * kT, cols = std::min(kT, m_width - left);
            // Every 4th row, two pixels at a time, the fourth bytes (the encoder's scratch) left out: what the rule
            // needs to know is whether a tile keeps changing, and a moving picture changes all of its rows.
            uint64_t h = 0x9E3779B97F4A7C15ull;
            for (int y = 0; y < rows; y += 4) {
                const auto* p = reinterpret_cast<const uint8_t*>(frame.GetBuffer(left, top + y));
                for (int x = 0; x < cols / 2; ++x) {
                    uint64_t two;
                    std::memcpy(&two, p + size_t(x) * 8, 8);
                    h ^= two & 0x00FFFFFF00FFFFFFull;
                    h *= 0xFF51AFD7ED558CCDull;
                    h ^= h >> 29;
                }
            }
            const size_t i = size_t(ty) * size_t(m_rule.Columns()) + size_t(tx);
            if (h == m_tileHashes[i])
                continue;
            m_tileHashes[i] = h;
            m_changed[i] = 1;
            // A tile's look is asked again every 4th change (a scrolling terminal changes every tile every time):
            // the left half of every other row, enough to tell text from a photograph at a quarter the cost.
            if (m_photoAge[i]++ % 4 == 0)
                m_photo[i] = VideoRegionRule::LooksLikePhoto(frame.GetBuffer(left, top), int(frame.Width()) * 2,
                                                             cols / 2, rows / 2);
        }
    }
}

video_region::Rect VideoRegionSender::Trim(const video_region::Rect& box, const CTPImage& frame) const {
    if (!m_lastCurrent)
        return box;
    int x0 = box.x + box.width, x1 = box.x, y0 = box.y + box.height, y1 = box.y;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const CPixel* now = frame.GetBuffer(box.x, y);
        const CPixel* before = m_last.GetBuffer(box.x, y);
        int first = -1, last = -1;
        for (int x = 0; x < box.width; ++x)
            if (now[x] != before[x]) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        x0 = std::min(x0, box.x + first);
        x1 = std::max(x1, box.x + last + 1);
        y0 = std::min(y0, y);
        y1 = y + 1;
    }
    // Inward to even edges: a odd edge column of the video stays with SCV2 rather than text going to H.264.
    video_region::Rect r;
    r.x = (x0 + 1) & ~1;
    r.y = (y0 + 1) & ~1;
    r.width = (x1 & ~1) - r.x;
    r.height = (y1 & ~1) - r.y;
    return video_region::IsValidRect(r) ? r : video_region::Rect{};
}

void VideoRegionSender::KeepLast(const CTPImage& frame, const uint8_t* changeMap, size_t mapRows) {
    // Only the tile rows that hold a changing photo-like tile are kept: only they can be in a region's box.
    constexpr int kT = VideoRegionRule::kTile;
    std::vector<uint8_t>& wanted = m_wantedRows;
    wanted.assign(mapRows, 0);
    for (int ty = 0; ty < m_rule.Rows(); ++ty)
        for (int tx = 0; tx < m_rule.Columns(); ++tx) {
            const size_t i = size_t(ty) * size_t(m_rule.Columns()) + size_t(tx);
            if (m_changed[i] && m_photo[i]) {
                for (int row = ty * kT / 16; row < (ty + 1) * kT / 16 && size_t(row) < mapRows; ++row)
                    wanted[size_t(row)] = 1;
                break;
            }
        }
    if (m_last.Width() != frame.Width() || m_last.Height() != frame.Height()) {
        if (m_last.Create(frame.Width(), frame.Height()) != 0) {
            m_lastCurrent = false;
            return;
        }
        m_lastCurrent = false;
    }
    const size_t rowBytes = size_t(frame.Width()) * sizeof(CPixel);
    for (size_t row = 0; row * 16 < frame.Height() && row < mapRows; ++row)
        if (!m_lastCurrent || (changeMap[row] && wanted[row]))
            std::memcpy(m_last.GetBuffer(0, int(row * 16)), frame.GetBuffer(0, int(row * 16)),
                        rowBytes * std::min<size_t>(16, frame.Height() - row * 16));
    m_lastCurrent = true;
}

CTPImage& VideoRegionSender::Prepare(CTPImage& frame, uint8_t* changeMap, size_t mapRows, int frameRate,
                                     bool keyFrame) {
    m_hasMessage = false;
    if (!m_encoder || !frame.HasPixels())
        return frame;
    const int w = int(frame.Width()), h = int(std::min<size_t>(frame.Height(), mapRows * 16));
    if (w != m_width || h != m_height) {
        m_width = w;
        m_height = h;
        m_rule.Reset(w, h);
        const size_t tiles = size_t(m_rule.Columns()) * size_t(m_rule.Rows());
        m_tileHashes.assign(tiles, 0);
        m_changed.assign(tiles, 0);
        m_photo.assign(tiles, 0);
        m_photoAge.assign(tiles, 0);
        m_active = {};
        m_ruleBox = {};
        m_scvCurrent = false;
        m_lastCurrent = false;
    }
    TrackTiles(frame, changeMap, mapRows);
    const video_region::Rect box = m_rule.Update(m_changed.data(), m_photo.data());
    video_region::Rect region = m_active;
    if (box.empty()) {
        region = {};
        m_ruleBox = {};
    } else if (box != m_ruleBox) {
        // A box whose pixels did not change this time is cut again at the next grab.
        region = Trim(box, frame);
        m_ruleBox = region.empty() ? video_region::Rect{} : box;
    }
    KeepLast(frame, changeMap, mapRows);

    if (region.empty()) {
        if (!m_active.empty()) {
            // The screen's own pixels go back into the SCV2 frame where the video was.
            MarkRows(m_active, changeMap, mapRows);
            m_message = video_region::BuildRegionEnded();
            m_messageType = video_region::kRegionEnded;
            m_hasMessage = true;
            m_active = {};
        }
        m_scvCurrent = false;
        return frame;
    }

    bool restart = keyFrame;
    if (region != m_active) {
        const int bitrate =
            std::max(kMinBitrate, int(kBitsPerPixel * double(region.width) * region.height * std::max(frameRate, 1)));
        if (!m_encoder->Start(region.width, region.height, std::max(frameRate, 1), bitrate)) {
            m_active = {};
            return frame;
        }
        m_active = region;
        restart = true;
    }
    bool streamStart = false;
    if (m_encoder->Encode(frame.GetBuffer(m_active.x, m_active.y), int(frame.Width()), restart, &m_unit,
                          &streamStart)) {
        m_message = video_region::BuildRegionPicture(m_active, streamStart, m_unit.data(), m_unit.size());
        m_messageType = video_region::kRegionPicture;
        m_hasMessage = !m_message.empty();
    }

    // The SCV2 copy: rows the grab changed (all of them when it is not current) come from the frame, then the
    // region is filled.
    if (m_scv.Width() != frame.Width() || m_scv.Height() != frame.Height()) {
        if (m_scv.Create(frame.Width(), frame.Height()) != 0)
            return frame;
        m_scvCurrent = false;
    }
    const size_t rowBytes = size_t(frame.Width()) * sizeof(CPixel);
    for (size_t row = 0; row * 16 < frame.Height(); ++row)
        if (!m_scvCurrent || (row < mapRows && changeMap[row]))
            std::memcpy(m_scv.GetBuffer(0, int(row * 16)), frame.GetBuffer(0, int(row * 16)),
                        rowBytes * std::min<size_t>(16, frame.Height() - row * 16));
    for (int y = m_active.y; y < m_active.y + m_active.height; ++y)
        std::fill_n(m_scv.GetBuffer(m_active.x, y), m_active.width, kFill);
    m_scvCurrent = true;
    return m_scv;
}

bool VideoRegionSender::TakeMessage(uint16_t* type, std::vector<uint8_t>* payload) {
    if (!m_hasMessage)
        return false;
    m_hasMessage = false;
    *type = m_messageType;
    payload->swap(m_message);
    return true;
}
