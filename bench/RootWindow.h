#pragma once
// A display's root window as the whole-system benchmarks use it: painted one colour on the presenter's side, read
// back one pixel at a time on the station's, to see when a change has arrived.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

class RootWindow {
public:
    explicit RootWindow(const std::string& display) {
        m_c = xcb_connect(display.c_str(), nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~RootWindow() { xcb_disconnect(m_c); }
    RootWindow(const RootWindow&) = delete;
    RootWindow& operator=(const RootWindow&) = delete;
    bool ok() const { return !xcb_connection_has_error(m_c); }

    // The whole window takes the colour 0xRRGGBB; returns when the server has drawn it.
    void Fill(uint32_t rgb) {
        xcb_change_window_attributes(m_c, m_root, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(m_c, 0, m_root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }
    // The pixel at (x, y) as 0xRRGGBB; 0 when it cannot be read.
    uint32_t Pixel(int x, int y) {
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
        uint32_t v = 0;
        if (r && xcb_get_image_data_length(r) >= 4)
            std::memcpy(&v, xcb_get_image_data(r), 4);
        std::free(r);
        return v & 0xFFFFFF;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
};
