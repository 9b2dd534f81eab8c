/*
 * Draws straight on the first screen of an X display over one xcb connection. The constructor sets
 * up the root window and graphics context that the drawing calls share, so ok() must be true
 * before they are used. Requests are only queued, and the public drawing calls end in Sync(),
 * which sends them and waits.
 */
#include "tests/support/x11/XDrawing.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace testsupport {

XDrawing::XDrawing(const std::string& display) {
    m_connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even on failure, so the destructor disconnects in either case.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_gc = xcb_generate_id(m_connection);
    const uint32_t values[] = {0, 0};
    xcb_create_gc(m_connection, m_gc, m_root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    Sync();
    m_ok = true;
}

XDrawing::~XDrawing() {
    xcb_disconnect(m_connection);
}

void XDrawing::Sync() {
    // The server handles a connection's requests in order, so the reply to this harmless query
    // shows that the earlier ones are done. The reply is malloc'ed and is null on error, which
    // free accepts.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XDrawing::Fill(int x, int y, int w, int h, uint32_t rgb) {
    xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
    xcb_poly_fill_rectangle(m_connection, m_root, m_gc, 1, &r);
    Sync();
}

// The pixmap serves as both shape and mask, and starts with undefined content, so it is filled
// with ones to make every pixel opaque foreground. Colour channels are 16 bits wide: full red is
// 0xffff, while 255 is nearly black. The caller frees the cursor.
uint32_t XDrawing::SolidCursor(int w, int h, int hotX, int hotY, uint16_t red, uint16_t green, uint16_t blue) {
    const xcb_pixmap_t bits = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, 1, bits, m_root, uint16_t(w), uint16_t(h));
    const xcb_gcontext_t gc = xcb_generate_id(m_connection);
    const uint32_t one = 1;
    // A graphics context only fits drawables of its own depth, so the 1-bit pixmap needs its own.
    xcb_create_gc(m_connection, gc, bits, XCB_GC_FOREGROUND, &one);
    const xcb_rectangle_t all{0, 0, uint16_t(w), uint16_t(h)};
    xcb_poly_fill_rectangle(m_connection, bits, gc, 1, &all);
    const xcb_cursor_t cursor = xcb_generate_id(m_connection);
    xcb_create_cursor(m_connection, cursor, bits, bits, red, green, blue, 0, 0, 0, uint16_t(hotX), uint16_t(hotY));
    xcb_free_gc(m_connection, gc);
    xcb_free_pixmap(m_connection, bits);
    return cursor;
}

void XDrawing::SetSolidCursor(int w, int h, int hotX, int hotY, uint16_t red, uint16_t green, uint16_t blue) {
    const xcb_cursor_t cursor = SolidCursor(w, h, hotX, hotY, red, green, blue);
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_CURSOR, &cursor);
    // This drops only the id; the server keeps the cursor while the window uses it.
    xcb_free_cursor(m_connection, cursor);
    Sync();
}

void XDrawing::OpenWindowWithSolidCursor(int x, int y, int w, int h, uint32_t rgb, int cursorSize, uint16_t red,
                                         uint16_t green, uint16_t blue) {
    const xcb_cursor_t cursor = SolidCursor(cursorSize, cursorSize, 0, 0, red, green, blue);
    const xcb_window_t window = xcb_generate_id(m_connection);
    // Values must follow the ascending bit order of the mask. Override-redirect keeps a window
    // manager from moving or framing the window.
    const uint32_t values[] = {rgb, 1, cursor}; // background pixel, override-redirect, cursor
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, int16_t(x), int16_t(y), uint16_t(w),
                      uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
    xcb_map_window(m_connection, window);
    xcb_free_cursor(m_connection, cursor);
    Sync();
}

void XDrawing::MovePointer(int x, int y) {
    xcb_warp_pointer(m_connection, XCB_NONE, m_root, 0, 0, 0, 0, int16_t(x), int16_t(y));
    Sync();
}

} // namespace testsupport
