#include "common/capture/StreamCaptureSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

bool StreamCaptureSource::SetFormat(int width, int height, StreamPixelFormat format) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        if (m_lost.empty())
            m_lost = "the screen cast offers a picture of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    m_format = format;
    // A new format may come with new buffers and a producer that starts over: what the next picture's damage
    // leaves out is not known to be in the picture kept.
    m_takeWhole = true;
    if (width != m_width || height != m_height) {
        m_width = width;
        m_height = height;
        // Black until the first picture of the new size; the grab that sees the size builds afresh anyway.
        m_picture.assign(size_t(width) * size_t(height), CPixel{});
        m_gathered.Reset(height);
        m_gathered.MarkAll();
    }
    m_noticed = true;
    m_changed.notify_all();
    return true;
}

bool StreamCaptureSource::TakeFrame(const uint8_t* data, size_t bytes, int stride,
                                    const std::vector<DamageRect>* damage) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!data || m_width <= 0 || stride < m_width * 4 ||
        size_t(stride) * size_t(m_height - 1) + size_t(m_width) * 4 > bytes) {
        m_takeWhole = true;
        return false;
    }
    DamageRows rows;
    rows.Reset(m_height);
    const uint32_t now = m_clock.SystemMs();
    if (!damage) {
        // The stream does not say what changed: all of it is copied and counts as changed.
        rows.MarkAll();
        for (int y = 0; y < m_height; ++y)
            CopyStreamRow(m_format, data + size_t(stride) * size_t(y), m_picture.data() + size_t(y) * size_t(m_width),
                          m_width);
        m_takeWhole = false;
        m_lastWhole = now;
    } else if (m_takeWhole || uint32_t(now - m_lastWhole) >= kWholePictureMs) {
        TakeWhole(data, stride, rows);
        m_takeWhole = false;
        m_lastWhole = now;
    } else {
        for (const DamageRect& r : *damage)
            rows.MarkRect(r.x, r.y, r.width, r.height, m_width);
        if (rows.Any())
            for (int y = 0; y < m_height; ++y)
                if (rows.AnyInRows(y, 1))
                    CopyStreamRow(m_format, data + size_t(stride) * size_t(y),
                                  m_picture.data() + size_t(y) * size_t(m_width), m_width);
    }
    m_gathered.Merge(rows);
    ++m_frames;
    if (rows.Any())
        m_changed.notify_all();
    return true;
}

// Runs with m_lock already held by TakeFrame. Each row is first converted into m_row, because the
// comparison has to be made in the kept picture's byte order.
void StreamCaptureSource::TakeWhole(const uint8_t* data, int stride, DamageRows& rows) {
    m_row.resize(size_t(m_width));
    const size_t rowBytes = size_t(m_width) * sizeof(CPixel);
    for (int y = 0; y < m_height; ++y) {
        CopyStreamRow(m_format, data + size_t(stride) * size_t(y), m_row.data(), m_width);
        CPixel* kept = m_picture.data() + size_t(y) * size_t(m_width);
        if (std::memcmp(kept, m_row.data(), rowBytes) != 0) {
            std::memcpy(kept, m_row.data(), rowBytes);
            rows.MarkRect(0, y, m_width, 1, m_width);
        }
    }
}

void StreamCaptureSource::TakeWholeNext() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_takeWhole = true;
}

void StreamCaptureSource::TakePointer(int x, int y) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pointer && m_pointer->first == x && m_pointer->second == y)
        return;
    m_pointer = std::make_pair(x, y);
    m_noticed = true;
    m_changed.notify_all();
}

void StreamCaptureSource::TakeCursor(CursorImage image) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_cursor = std::move(image);
    m_noticed = true;
    m_changed.notify_all();
}

void StreamCaptureSource::ForgetPointer() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pointer.reset();
    m_noticed = true;
    m_changed.notify_all();
}

void StreamCaptureSource::MarkLost(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lost.empty())
        m_lost = reason.empty() ? std::string("the screen cast ended") : reason;
    m_noticed = true;
    m_changed.notify_all();
}

void StreamCaptureSource::Restart() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_width = m_height = 0;
    m_picture.clear();
    m_gathered.Reset(0);
    m_pointer.reset();
    m_cursor = CursorImage{};
    m_lost.clear();
    m_frames = 0;
    m_takeWhole = true;
    m_noticed = true;
    m_changed.notify_all();
}

bool StreamCaptureSource::DesktopSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_lost.empty() || m_width <= 0)
        return false;
    width = m_width;
    height = m_height;
    return true;
}

bool StreamCaptureSource::BuildSurfaces(int width, int height) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The width must match exactly because GrabRows copies several rows as one contiguous run;
        // a smaller height just leaves the lower rows out.
        if (!m_lost.empty() || width != m_width || height > m_height || width <= 0 || height <= 0)
            return false;
    }
    m_builtWidth = width;
    m_builtHeight = height;
    // An empty band makes GrabRows return null until BeginFrame has sized it for the new width.
    m_band.clear();
    m_frameDamage.Reset(height);
    return true;
}

void StreamCaptureSource::BeginFrame(int bandRows) {
    if (m_band.size() < size_t(m_builtWidth) * size_t(std::max(bandRows, 1)))
        m_band.assign(size_t(m_builtWidth) * size_t(std::max(bandRows, 1)), CPixel{});
    std::lock_guard<std::mutex> lock(m_lock);
    m_noticed = false;
    if (m_gathered.Height() != m_builtHeight || m_width != m_builtWidth) {
        // The stream changed size since the surfaces were built; the next DesktopSize tells the grabber.
        m_frameDamage.Reset(m_builtHeight);
        m_frameDamage.MarkAll();
        return;
    }
    m_frameDamage.Clear();
    m_frameDamage.Merge(m_gathered);
    m_gathered.Clear();
}

bool StreamCaptureSource::WaitForChange(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                              [this] { return m_noticed || m_gathered.Any(); });
}

const DamageRows* StreamCaptureSource::FrameDamage() {
    return &m_frameDamage;
}

CPixel* StreamCaptureSource::GrabRows(int top, int rows) {
    if (top < 0 || rows <= 0 || top + rows > m_builtHeight || size_t(rows) * size_t(m_builtWidth) > m_band.size())
        return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    // The size is checked again under the lock because SetFormat may have run since BeginFrame,
    // and the copy would then reach past the picture or mix up its rows.
    if (!m_lost.empty() || m_width != m_builtWidth || top + rows > m_height)
        return nullptr;
    std::memcpy(m_band.data(), m_picture.data() + size_t(top) * size_t(m_width),
                size_t(rows) * size_t(m_width) * sizeof(CPixel));
    // Points into the shared band, so the next successful GrabRows overwrites these pixels.
    return m_band.data();
}

bool StreamCaptureSource::PointerPosition(int& x, int& y) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_pointer)
        return false;
    x = m_pointer->first;
    y = m_pointer->second;
    return true;
}

CursorImage StreamCaptureSource::QueryCursor() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pointer ? m_cursor : CursorImage{};
}

int StreamCaptureSource::ProcessorCount() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

std::string StreamCaptureSource::LostReason() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lost;
}

uint64_t StreamCaptureSource::FramesTaken() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}
