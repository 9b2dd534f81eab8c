#include "common/capture/BandGrabber.h"

#include "common/capture/CursorPainter.h"

#include <algorithm>
#include <cstring>

bool BandGrabber::Build() {
    int w = 0, h = 0;
    if (!m_source.DesktopSize(w, h)) {
        m_current.Free();
        m_builtWidth = m_builtHeight = 0;
        return false;
    }
    if (m_monitor && LayoutChanged(w, h))
        m_monitor.reset();
    return BuildFor(CaptureArea(w, h));
}

bool BandGrabber::PresentMonitor(const std::string& name) {
    m_monitor.reset();
    m_layout.clear();
    if (name.empty())
        return true;
    int w = 0, h = 0;
    if (!m_source.DesktopSize(w, h))
        return false;
    std::vector<MonitorArea> layout = m_source.Monitors();
    for (const MonitorArea& m : layout)
        if (m.name == name && m.width > 0 && m.height > 0 && m.x >= 0 && m.y >= 0 && m.x + m.width <= w &&
            m.y + m.height <= h) {
            m_monitor = m;
            m_layout = std::move(layout);
            m_layoutDesktopWidth = w;
            m_layoutDesktopHeight = h;
            return true;
        }
    return false;
}

MonitorArea BandGrabber::CaptureArea(int desktopWidth, int desktopHeight) const {
    return m_monitor ? *m_monitor : MonitorArea{{}, 0, 0, desktopWidth, desktopHeight};
}

// The X server announces no event when a monitor is defined, moved or deleted, so the list is asked for at every
// grab of a monitor (one round trip, about 0.15 ms).
bool BandGrabber::LayoutChanged(int desktopWidth, int desktopHeight) {
    if (desktopWidth == m_layoutDesktopWidth && desktopHeight == m_layoutDesktopHeight &&
        m_source.Monitors() == m_layout)
        return false;
    m_layoutFallback = true;
    return true;
}

bool BandGrabber::BuildFor(const MonitorArea& area) {
    const int width = area.width;
    // Rows past the change map's reach are left out rather than written past the end of the map.
    const int rows = std::min(area.height, kMaxRows);
    const bool ok = width > 0 && rows > 0 && m_source.BuildSurfacesAt(area.x, area.y, width, rows) &&
                    m_current.Create(uint32_t(width), uint32_t((rows + 15) / 16 * 16)) == 0;
    if (!ok) {
        m_current.Free();
        // Nothing counts as built, so the next grab tries again.
        m_builtWidth = m_builtHeight = 0;
        return false;
    }
    // The rows below the desktop, up to the multiple of 16, stay zero for good.
    std::memset(m_current.Pixels(), 0, m_current.GetAreaByteSize());
    // A cleared frame no longer matches the previous one: the next grab refreshes everything.
    m_previous.Free();
    m_builtLeft = area.x;
    m_builtTop = area.y;
    m_builtWidth = width;
    m_builtHeight = rows;
    return true;
}

void BandGrabber::RefreshCursor() {
    m_cursor = m_source.QueryCursor();
}

BandGrabber::Result BandGrabber::Grab(bool* sizeChanged) {
    if (sizeChanged)
        *sizeChanged = false;
    int w = 0, h = 0;
    if (!m_source.DesktopSize(w, h))
        return m_current.HasPixels() ? Result::kFailed : Result::kNoSurfaces;
    const bool fellBack = m_monitor && LayoutChanged(w, h);
    if (fellBack)
        m_monitor.reset();
    const MonitorArea area = CaptureArea(w, h);
    if (fellBack || area.x != m_builtLeft || area.y != m_builtTop || area.width != m_builtWidth ||
        std::min(area.height, kMaxRows) != m_builtHeight || !m_current.HasPixels()) {
        if (sizeChanged)
            *sizeChanged = true;
        if (!BuildFor(area))
            return Result::kNoSurfaces;
    }
    h = m_builtHeight;

    if (m_grabCounter % kCursorRefreshGrabs == 0)
        RefreshCursor();
    ++m_grabCounter;
    // From here on the bands are on their way while the first ones are worked on.
    m_source.BeginFrame(kBandRows);
    int x = 0, y = 0;
    const bool havePointer = m_source.PointerPosition(x, y);
    m_pointerKnown = havePointer;
    m_pointerX = x;
    m_pointerY = y;
    const bool drawCursor = havePointer && !m_cursor.empty();
    // The pointer is in desktop coordinates; the frame starts at the grabbed rectangle's corner.
    const int cursorLeft = x - m_builtLeft - m_cursor.hotX;
    const int cursorTop = y - m_builtTop - m_cursor.hotY;

    std::memset(m_changeMap, 0, sizeof m_changeMap);

    const uint32_t now = m_clock.SystemMs();
    const bool compare = m_previous.HasPixels() && m_previous.Width() == m_current.Width() &&
                         m_previous.Height() == m_current.Height() &&
                         uint32_t(now - m_lastFullRefresh) <= kFullRefreshMs;
    if (!compare)
        m_lastFullRefresh = now;
    m_lastCompared = compare;

    // Damage counts only for a frame that is compared with the previous one and of the height it describes.
    const DamageRows* damage = m_source.FrameDamage();
    if (!compare || (damage && damage->Height() != h))
        damage = nullptr;

    const int bands = (h + kBandRows - 1) / kBandRows;
    bool ok = true;
    m_lastBandsRead = 0;
    for (int j = 0; j < bands && ok; ++j) {
        const int top = j * kBandRows;
        const int rows = std::min(kBandRows, h - top);
        if (damage && !damage->AnyInRows(top, rows) && !CursorReaches(top, rows, drawCursor, cursorTop))
            continue;
        ok = GrabBand(j, top, rows, compare, drawCursor, cursorLeft, cursorTop);
        ++m_lastBandsRead;
    }
    m_drawnCursorTop = cursorTop;
    m_drawnCursorRows = drawCursor ? std::max(kCursorRows, m_cursor.height) : 0;
    if (!ok) {
        // The two frames may now differ; the next grab starts over with a full refresh.
        m_previous.Free();
        return Result::kFailed;
    }

    if (!compare && !m_previous.DuplicateFrom(&m_current))
        m_previous.Free(); // no copy: the next grab marks everything again
    return Result::kGrabbed;
}

bool BandGrabber::GrabBand(int index, int top, int rows, bool compare, bool drawCursor, int cursorLeft, int cursorTop) {
    const int w = m_builtWidth;
    CPixel* band = m_source.GrabRows(top, rows);
    if (!band)
        return false;
    // Drawn into every band the cursor's rows reach, so a cursor across a band boundary shows whole.
    const int cursorRows = std::max(kCursorRows, m_cursor.height);
    if (drawCursor && cursorTop < top + rows && cursorTop + cursorRows >= top)
        DrawCursor(m_cursor, cursorLeft, cursorTop, band, w, top, rows);

    const size_t rowBytes = size_t(w) * 4;
    bool changed = !compare;
    if (!compare) {
        std::memcpy(m_current.GetBuffer(0, top), band, rowBytes * size_t(rows));
    } else {
        // After every grab the current and the previous frame hold the same rows, so a row that equals the
        // previous frame's is already in the current frame and is neither copied nor marked.
        for (int r = 0; r < rows; ++r) {
            const CPixel* now = band + size_t(r) * size_t(w);
            CPixel* before = m_previous.GetBuffer(0, top + r);
            if (std::memcmp(now, before, rowBytes) != 0) {
                std::memcpy(before, now, rowBytes);
                std::memcpy(m_current.GetBuffer(0, top + r), now, rowBytes);
                changed = true;
            }
        }
    }
    if (changed)
        std::memset(m_changeMap + index * (kBandRows / kBlockRows), 1, kBandRows / kBlockRows);
    return true;
}

bool BandGrabber::CursorReaches(int top, int rows, bool drawCursor, int cursorTop) const {
    const int cursorRows = std::max(kCursorRows, m_cursor.height);
    const bool now = drawCursor && cursorTop < top + rows && cursorTop + cursorRows >= top;
    const bool before =
        m_drawnCursorRows > 0 && m_drawnCursorTop < top + rows && m_drawnCursorTop + m_drawnCursorRows >= top;
    return now || before;
}

bool BandGrabber::PointerMoved() {
    int x = 0, y = 0;
    const bool known = m_source.PointerPosition(x, y);
    return known != m_pointerKnown || (known && (x != m_pointerX || y != m_pointerY));
}
