/*
 * Reads the pointer's place and the picture of the cursor now shown. Query returns the kept
 * m_image while the cursor handle equals m_last. Otherwise it gets the cursor's bitmaps from
 * GetIconInfo, reads them with BitmapPixels, reduces masks to bytes with MaskBytes and lets
 * CursorFromBitmaps or CursorFromMasks build the image. The position methods keep no state.
 */
#include "platform/win32/WindowsCursor.h"

#include "platform/win32/WindowsMonitors.h"

#include <vector>

namespace {

// The rows of a bitmap as 32-bit top-down pixels; empty on failure.
std::vector<uint32_t> BitmapPixels(HDC dc, HBITMAP bitmap, int width, int height) {
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height asks GDI for the top row first.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    if (GetDIBits(dc, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS) != height)
        pixels.clear();
    return pixels;
}

// One byte per pixel of a monochrome mask read as 32-bit pixels: nonzero where the bit is set.
std::vector<uint8_t> MaskBytes(const std::vector<uint32_t>& pixels, size_t from, size_t count) {
    std::vector<uint8_t> out(count);
    // The top byte is unused in 32-bit BI_RGB pixels, so only the colour bits decide: black gives
    // 0, white gives 1.
    for (size_t i = 0; i < count; ++i)
        out[i] = (pixels[from + i] & 0xFFFFFF) != 0;
    return out;
}

} // namespace

bool WindowsCursor::Position(int& x, int& y) {
    POINT p{};
    if (!GetCursorPos(&p))
        return false;
    x = p.x;
    y = p.y;
    return true;
}

bool WindowsCursor::PositionOnDesktop(int& x, int& y) {
    if (!Position(x, y))
        return false;
    const win32::VirtualScreen screen = win32::QueryVirtualScreen();
    // With a monitor to the left, screen.left may be -1920; a pointer at -1900 then becomes 20.
    x -= screen.left;
    y -= screen.top;
    return true;
}

CursorImage WindowsCursor::Query() {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING) || !info.hCursor) {
        m_last = nullptr;
        return {};
    }
    if (info.hCursor == m_last)
        return m_image;
    // Recorded before the reading, so a cursor whose bitmaps cannot be read keeps its empty image
    // while it stays shown, without a new try each frame.
    m_last = info.hCursor;
    m_image = {};
    ICONINFO icon{};
    if (!GetIconInfo(info.hCursor, &icon))
        return m_image;
    BITMAP mask{};
    HDC dc = GetDC(nullptr);
    if (icon.hbmMask && GetObject(icon.hbmMask, sizeof mask, &mask) == sizeof mask && mask.bmWidth > 0) {
        const int width = mask.bmWidth;
        if (icon.hbmColor) {
            const int height = mask.bmHeight;
            const std::vector<uint32_t> colour = BitmapPixels(dc, icon.hbmColor, width, height);
            const std::vector<uint32_t> andBits = BitmapPixels(dc, icon.hbmMask, width, height);
            if (!colour.empty() && !andBits.empty()) {
                const std::vector<uint8_t> andMask = MaskBytes(andBits, 0, andBits.size());
                m_image = CursorFromBitmaps(width, height, colour.data(), andMask.data());
            }
        } else {
            // Monochrome: the AND mask above the XOR mask in one bitmap of twice the height.
            const int height = mask.bmHeight / 2;
            const std::vector<uint32_t> bits = BitmapPixels(dc, icon.hbmMask, width, height * 2);
            if (!bits.empty()) {
                // A 32x32 cursor has a 32x64 mask: entries 0 to 1023 are the AND half and 1024 to
                // 2047 the XOR half.
                const size_t count = size_t(width) * size_t(height);
                const std::vector<uint8_t> andMask = MaskBytes(bits, 0, count);
                const std::vector<uint8_t> xorMask = MaskBytes(bits, count, count);
                m_image = CursorFromMasks(width, height, andMask.data(), xorMask.data());
            }
        }
        m_image.hotX = int(icon.xHotspot);
        m_image.hotY = int(icon.yHotspot);
    }
    ReleaseDC(nullptr, dc);
    // GetIconInfo made these bitmaps for the caller, who must delete them; otherwise each change
    // of cursor would leak GDI objects.
    if (icon.hbmMask)
        DeleteObject(icon.hbmMask);
    if (icon.hbmColor)
        DeleteObject(icon.hbmColor);
    return m_image;
}
