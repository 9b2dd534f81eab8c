/*
 * Copies bands of the screen into a bitmap whose memory the caller reads directly. BuildSurfacesAt
 * creates the device contexts and the bitmap and has to succeed before GrabRows returns anything
 * but null. Release undoes it all, before each rebuild, after a failed one and on destruction.
 */
#include "platform/win32/GdiCaptureSource.h"

#include "platform/win32/WindowsMonitors.h"

#include <thread>

GdiCaptureSource::~GdiCaptureSource() {
    Release();
}

void GdiCaptureSource::Release() {
    // Each handle is tested, so this also cleans up a half-built set and may run twice.
    if (m_memory) {
        // The bitmap must be selected out first, as GDI does not delete one that is still selected
        // into a device context.
        if (m_previous)
            SelectObject(m_memory, m_previous);
        DeleteDC(m_memory);
    }
    if (m_bitmap)
        DeleteObject(m_bitmap);
    if (m_screen)
        ReleaseDC(nullptr, m_screen);
    m_memory = nullptr;
    m_bitmap = nullptr;
    m_previous = nullptr;
    m_screen = nullptr;
    m_bits = nullptr;
    m_width = m_height = 0;
}

bool GdiCaptureSource::DesktopSize(int& width, int& height) {
    return win32::VirtualScreenSize(width, height);
}

bool GdiCaptureSource::BuildSurfaces(int width, int height) {
    return BuildSurfacesAt(0, 0, width, height);
}

bool GdiCaptureSource::BuildSurfacesAt(int left, int top, int width, int height) {
    // This also clears m_bits and the size, so if the build fails GrabRows answers null rather
    // than using old surfaces.
    Release();
    if (width <= 0 || height <= 0)
        return false;
    const win32::VirtualScreen screen = win32::QueryVirtualScreen();
    m_screen = GetDC(nullptr);
    if (!m_screen)
        return false;
    m_memory = CreateCompatibleDC(m_screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down, as the capture's rows are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // At 32 bits a pixel the rows need no padding, which lets GrabRows find a row by multiplying
    // with the width.
    m_bitmap = m_memory ? CreateDIBSection(m_memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!m_bitmap || !bits) {
        Release();
        return false;
    }
    m_previous = SelectObject(m_memory, m_bitmap);
    m_bits = static_cast<CPixel*>(bits);
    m_width = width;
    m_height = height;
    // If the virtual screen starts at -1920, a left of 1920 is screen coordinate 0.
    m_screenLeft = screen.left + left;
    m_screenTop = screen.top + top;
    return true;
}

std::vector<MonitorArea> GdiCaptureSource::Monitors() {
    return win32::ListMonitors();
}

CPixel* GdiCaptureSource::GrabRows(int top, int rows) {
    // A band must lie wholly inside the bitmap; one reaching past the last row is refused, not
    // shortened.
    if (!m_bits || top < 0 || rows <= 0 || top + rows > m_height)
        return nullptr;
    // CAPTUREBLT: layered (translucent) windows are part of what the screen shows.
    if (!BitBlt(m_memory, 0, top, m_width, rows, m_screen, m_screenLeft, m_screenTop + top, SRCCOPY | CAPTUREBLT))
        return nullptr;
    // GDI may batch its calls, so the blit has to be completed before the CPU reads the bitmap's
    // memory.
    GdiFlush();
    // Points into the bitmap itself, so it is valid only until the next BuildSurfacesAt or
    // destruction.
    return m_bits + size_t(top) * size_t(m_width);
}

bool GdiCaptureSource::PointerPosition(int& x, int& y) {
    return WindowsCursor::PositionOnDesktop(x, y);
}

CursorImage GdiCaptureSource::QueryCursor() {
    return m_cursor.Query();
}

int GdiCaptureSource::ProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    // An unknown count comes back as 0 and is reported as one processor.
    return n == 0 ? 1 : int(n);
}
