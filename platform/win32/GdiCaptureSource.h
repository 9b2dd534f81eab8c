#pragma once
// Screen capture through GDI: BitBlt from the screen's device context into a top-down 32-bit DIB section of the
// grabbed rectangle, band by band as the capture thread asks. Works on every Windows and under wine; the cursor is
// not part of the picture and comes from WindowsCursor.
//
// Threads: the capture thread, but DesktopSize (GetSystemMetrics) answers from any thread.

#include "common/capture/CaptureSource.h"
#include "platform/win32/WindowsCursor.h"

#include <windows.h>

class GdiCaptureSource final : public CaptureSource {
public:
    GdiCaptureSource() = default;
    ~GdiCaptureSource() override;
    GdiCaptureSource(const GdiCaptureSource&) = delete;
    GdiCaptureSource& operator=(const GdiCaptureSource&) = delete;

    bool DesktopSize(int& width, int& height) override;
    bool BuildSurfaces(int width, int height) override;
    bool BuildSurfacesAt(int left, int top, int width, int height) override;
    std::vector<MonitorArea> Monitors() override;
    CPixel* GrabRows(int top, int rows) override;
    bool PointerPosition(int& x, int& y) override;
    CursorImage QueryCursor() override;
    int ProcessorCount() override;

private:
    void Release();

    HDC m_screen = nullptr;
    HDC m_memory = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    CPixel* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_screenLeft = 0; // screen coordinates of the grabbed rectangle's top-left corner
    int m_screenTop = 0;
    WindowsCursor m_cursor;
};
