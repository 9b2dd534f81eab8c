#include "platform/x11/XcbDisplayMode.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

template <typename T> struct Reply {
    std::unique_ptr<T, decltype(&std::free)> p{nullptr, &std::free};
    explicit Reply(T* r) : p(r, &std::free) {}
    T* operator->() const { return p.get(); }
    explicit operator bool() const { return p != nullptr; }
};

xcb_screen_t* DefaultScreen(xcb_connection_t* c, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

bool Checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    std::free(e);
    return e == nullptr;
}

} // namespace

bool XcbDisplayMode::ScreenSize(int& width, int& height) {
    int number = 0;
    Connection c(xcb_connect(nullptr, &number));
    if (!c || xcb_connection_has_error(c.get()))
        return false;
    xcb_screen_t* s = DefaultScreen(c.get(), number);
    if (!s)
        return false;
    width = s->width_in_pixels;
    height = s->height_in_pixels;
    return true;
}

bool XcbDisplayMode::Change(int width, int height, Saved* before) {
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return false;
    int number = 0;
    Connection c(xcb_connect(nullptr, &number));
    if (!c || xcb_connection_has_error(c.get()))
        return false;
    xcb_screen_t* screen = DefaultScreen(c.get(), number);
    if (!screen)
        return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2))
        return false;
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
        c.get(), xcb_randr_get_screen_resources_current(c.get(), screen->root), nullptr));
    if (!res)
        return false;

    // The first output that drives a CRTC.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.p.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(res.p.get());
    xcb_randr_output_t output = 0;
    xcb_randr_crtc_t crtc = 0;
    for (int i = 0; i < outputCount && !crtc; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c.get(), xcb_randr_get_output_info(c.get(), outputs[i], res->config_timestamp), nullptr));
        if (info && info->crtc) {
            output = outputs[i];
            crtc = info->crtc;
        }
    }
    if (!crtc)
        return false;
    Reply<xcb_randr_get_crtc_info_reply_t> crtcInfo(
        xcb_randr_get_crtc_info_reply(c.get(), xcb_randr_get_crtc_info(c.get(), crtc, res->config_timestamp), nullptr));
    if (!crtcInfo)
        return false;

    Saved saved;
    saved.crtc = crtc;
    saved.mode = crtcInfo->mode;
    saved.x = crtcInfo->x;
    saved.y = crtcInfo->y;
    saved.rotation = crtcInfo->rotation;
    const xcb_randr_output_t* crtcOutputs = xcb_randr_get_crtc_info_outputs(crtcInfo.p.get());
    saved.outputs.assign(crtcOutputs, crtcOutputs + xcb_randr_get_crtc_info_outputs_length(crtcInfo.p.get()));
    saved.width = screen->width_in_pixels;
    saved.height = screen->height_in_pixels;
    saved.widthMm = screen->width_in_millimeters;
    saved.heightMm = screen->height_in_millimeters;

    // A mode of the asked size, or a new one added to the output.
    xcb_randr_mode_t mode = 0;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.p.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(res.p.get());
    for (int i = 0; i < modeCount && !mode; ++i)
        if (modes[i].width == width && modes[i].height == height)
            mode = modes[i].id;
    if (!mode) {
        xcb_randr_mode_info_t info{};
        info.width = uint16_t(width);
        info.height = uint16_t(height);
        info.hsync_start = uint16_t(width + 48);
        info.hsync_end = uint16_t(width + 80);
        info.htotal = uint16_t(width + 160);
        info.vsync_start = uint16_t(height + 3);
        info.vsync_end = uint16_t(height + 8);
        info.vtotal = uint16_t(height + 30);
        info.dot_clock = uint32_t(info.htotal) * info.vtotal * 60;
        char name[32];
        const int len = std::snprintf(name, sizeof name, "%dx%d", width, height);
        info.name_len = uint16_t(len);
        Reply<xcb_randr_create_mode_reply_t> created(xcb_randr_create_mode_reply(
            c.get(), xcb_randr_create_mode(c.get(), screen->root, info, uint32_t(len), name), nullptr));
        if (!created)
            return false;
        mode = created->mode;
        if (!Checked(c.get(), xcb_randr_add_output_mode_checked(c.get(), output, mode)))
            return false;
        saved.addedMode = mode;
        saved.addedTo = output;
    }

    // Shrinking: the CRTC first, then the screen; growing: the other way round.
    const bool growing = width > screen->width_in_pixels || height > screen->height_in_pixels;
    const uint32_t mmW = uint32_t(width) * 254 / 960, mmH = uint32_t(height) * 254 / 960; // 96 dpi
    auto setScreen = [&] {
        return Checked(c.get(), xcb_randr_set_screen_size_checked(c.get(), screen->root, uint16_t(width),
                                                                  uint16_t(height), mmW, mmH));
    };
    if (growing && !setScreen())
        return false;
    Reply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        c.get(),
        xcb_randr_set_crtc_config(c.get(), crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0, mode,
                                  crtcInfo->rotation, 1, &output),
        nullptr));
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        return false;
    if (!growing && !setScreen())
        return false;
    if (before) {
        saved.valid = true;
        *before = std::move(saved);
    }
    return true;
}

bool XcbDisplayMode::Restore(const Saved& saved) {
    if (!saved.valid)
        return false;
    int number = 0;
    Connection c(xcb_connect(nullptr, &number));
    if (!c || xcb_connection_has_error(c.get()))
        return false;
    xcb_screen_t* screen = DefaultScreen(c.get(), number);
    if (!screen)
        return false;
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(xcb_randr_get_screen_resources_current_reply(
        c.get(), xcb_randr_get_screen_resources_current(c.get(), screen->root), nullptr));
    if (!res)
        return false;
    // As when changing: the screen grows before the CRTC, and shrinks after it.
    const bool growing = saved.width > screen->width_in_pixels || saved.height > screen->height_in_pixels;
    auto setScreen = [&] {
        return Checked(c.get(), xcb_randr_set_screen_size_checked(c.get(), screen->root, saved.width, saved.height,
                                                                  saved.widthMm, saved.heightMm));
    };
    if (growing && !setScreen())
        return false;
    Reply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        c.get(),
        xcb_randr_set_crtc_config(c.get(), saved.crtc, XCB_CURRENT_TIME, res->config_timestamp, saved.x, saved.y,
                                  saved.mode, saved.rotation, uint32_t(saved.outputs.size()), saved.outputs.data()),
        nullptr));
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        return false;
    if (!growing && !setScreen())
        return false;
    // The mode added for the change is no longer in use: it goes too.
    if (saved.addedMode) {
        Checked(c.get(), xcb_randr_delete_output_mode_checked(c.get(), saved.addedTo, saved.addedMode));
        Checked(c.get(), xcb_randr_destroy_mode_checked(c.get(), saved.addedMode));
    }
    return true;
}
