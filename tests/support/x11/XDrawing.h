#pragma once
// Drawing known content on a test's own X display: solid rectangles on the root window, a solid cursor of a
// chosen size, pointer moves. Every call waits until the server has done it.

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace testsupport {

class XDrawing {
public:
    explicit XDrawing(const std::string& display);
    ~XDrawing();
    XDrawing(const XDrawing&) = delete;
    XDrawing& operator=(const XDrawing&) = delete;
    bool ok() const { return m_ok; }

    // rgb is 0xRRGGBB.
    void Fill(int x, int y, int w, int h, uint32_t rgb);
    // The root window's cursor becomes a w x h square of one colour with the given hot spot.
    void SetSolidCursor(int w, int h, int hotX, int hotY, uint16_t red, uint16_t green, uint16_t blue);
    // A mapped window of this client at (x, y), w x h, filled with rgb, whose cursor is a solid square as above
    // (hot spot at its top-left corner).
    void OpenWindowWithSolidCursor(int x, int y, int w, int h, uint32_t rgb, int cursorSize, uint16_t red,
                                   uint16_t green, uint16_t blue);
    void MovePointer(int x, int y);
    void Sync();

private:
    uint32_t SolidCursor(int w, int h, int hotX, int hotY, uint16_t red, uint16_t green, uint16_t blue);

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_gc = 0;
    bool m_ok = false;
};

} // namespace testsupport
