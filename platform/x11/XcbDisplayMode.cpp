/*
 * Reads the X screen's size, switches it to another size through RandR, and later puts the former
 * state back. Each public call opens its own connection and closes it on return, so nothing is
 * shared between calls except the Saved record the caller holds. Change fills that record,
 * ShowsWhatWasSet compares it with the live state, and Restore replays it. Change and Restore both
 * go through ConfigureCrtc, which orders the screen and CRTC requests. Modes made by Change
 * outlive its connection, so they have to be removed explicitly, after the CRTC has left them.
 */
#include "platform/x11/XcbDisplayMode.h"

#include <algorithm>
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

// Owns a reply that xcb allocated with malloc, hence free as the deleter. It is false when the
// request failed, so it must be tested before it is dereferenced.
template <typename T> struct Reply {
    std::unique_ptr<T, decltype(&std::free)> p{nullptr, &std::free};
    explicit Reply(T* r) : p(r, &std::free) {}
    T* operator->() const { return p.get(); }
    explicit operator bool() const { return p != nullptr; }
};

// Steps to the screen number that xcb_connect took from the display name, such as 1 for ":0.1".
// The result is null when the server has fewer screens than that.
xcb_screen_t* DefaultScreen(xcb_connection_t* c, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// Waits for the server's answer, so a request sent afterwards builds on a finished one. The cookie
// must come from a _checked request, since errors of unchecked ones go to the event queue instead.
bool Checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    std::free(e);
    return e == nullptr;
}

// The display (null or empty: the one DISPLAY names) and its default screen; screen stays null when either cannot be
// had.
struct DefaultDisplay {
    Connection c;
    // Points into setup data owned by the connection, so it must not outlive c. The sizes in it
    // are those at connect time and do not follow later changes, which is why each operation
    // connects anew.
    xcb_screen_t* screen = nullptr;
};

DefaultDisplay OpenDefaultDisplay(const char* display) {
    DefaultDisplay d;
    int number = 0;
    d.c.reset(xcb_connect(display && *display ? display : nullptr, &number));
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for. The object is still held by c and released with it.
    if (d.c && !xcb_connection_has_error(d.c.get()))
        d.screen = DefaultScreen(d.c.get(), number);
    return d;
}

// The default display ready for a change of mode: RandR 1.2 or later and the screen's current resources. res stays
// null when the display, its screen, RandR 1.2 or the resources cannot be had.
struct RandrDisplay {
    DefaultDisplay display;
    // Plain copies of what display owns, for shorter access. Moving the struct keeps them valid,
    // because the connection itself stays where it is.
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    Reply<xcb_randr_get_screen_resources_current_reply_t> res{nullptr};
};

RandrDisplay OpenRandrDisplay(const char* display) {
    RandrDisplay d{OpenDefaultDisplay(display)};
    d.c = d.display.c.get();
    d.screen = d.display.screen;
    if (!d.screen)
        return d;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(d.c, xcb_randr_query_version(d.c, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2))
        return d;
    // The "current" request returns the configuration the server already holds, without probing
    // the outputs again, which can be slow.
    d.res = Reply<xcb_randr_get_screen_resources_current_reply_t>(xcb_randr_get_screen_resources_current_reply(
        d.c, xcb_randr_get_screen_resources_current(d.c, d.screen->root), nullptr));
    return d;
}

// Points the CRTC at a mode and gives the screen its new size (and size in millimetres), in the order that keeps the
// CRTC inside the screen throughout: a screen that grows in either direction first grows to hold both the old
// CRTC and the new one, then the CRTC changes, then the screen takes its new size where that is smaller.
bool ConfigureCrtc(xcb_connection_t* c, const xcb_screen_t* screen, uint16_t width, uint16_t height, uint32_t widthMm,
                   uint32_t heightMm, xcb_randr_crtc_t crtc, xcb_timestamp_t configTimestamp, int16_t x, int16_t y,
                   xcb_randr_mode_t mode, uint16_t rotation, uint32_t outputCount, const xcb_randr_output_t* outputs) {
    auto setScreen = [&](uint16_t w, uint16_t h) {
        return Checked(c, xcb_randr_set_screen_size_checked(c, screen->root, w, h, widthMm, heightMm));
    };
    // Going from 1920x1080 to 1280x1440 holds 1920x1440 while the CRTC changes, then ends at
    // 1280x1440. A pure shrink skips the first step, because the old screen already holds the new
    // CRTC.
    const uint16_t holdWidth = std::max(width, screen->width_in_pixels);
    const uint16_t holdHeight = std::max(height, screen->height_in_pixels);
    const bool grows = holdWidth != screen->width_in_pixels || holdHeight != screen->height_in_pixels;
    if (grows && !setScreen(holdWidth, holdHeight))
        return false;
    Reply<xcb_randr_set_crtc_config_reply_t> set(
        xcb_randr_set_crtc_config_reply(c,
                                        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, configTimestamp, x, y,
                                                                  mode, rotation, outputCount, outputs),
                                        nullptr));
    // A refusal can come as a status in a normal reply, for instance when the configuration
    // timestamp is out of date, so having a reply is not enough.
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        return false;
    // Growing in both directions, or in one with the other unchanged, already gave the screen its
    // final size and millimetres. In the remaining cases the size is set now, even when only the
    // millimetres differ.
    if (grows && holdWidth == width && holdHeight == height)
        return true;
    return setScreen(width, height);
}

// Takes a mode off the output it was added to and destroys it.
bool RemoveMode(xcb_connection_t* c, xcb_randr_output_t output, xcb_randr_mode_t mode) {
    // The order matters: the server refuses to destroy a mode that an output still lists. The
    // destroy is attempted even if the first step failed, but the result is true only when both
    // worked.
    const bool deleted = Checked(c, xcb_randr_delete_output_mode_checked(c, output, mode));
    return Checked(c, xcb_randr_destroy_mode_checked(c, mode)) && deleted;
}

} // namespace

bool XcbDisplayMode::ScreenSize(int& width, int& height, const char* displayName) {
    const DefaultDisplay d = OpenDefaultDisplay(displayName);
    if (!d.screen)
        return false;
    width = d.screen->width_in_pixels;
    height = d.screen->height_in_pixels;
    return true;
}

bool XcbDisplayMode::Change(int width, int height, Saved* before, const char* displayName) {
    // The upper limit also keeps the 16-bit timing fields below from wrapping: 32767 + 160 is
    // 32927, under 65535.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return false;
    const RandrDisplay display = OpenRandrDisplay(displayName);
    if (!display.res)
        return false;
    xcb_connection_t* c = display.c;
    xcb_screen_t* screen = display.screen;
    const auto& res = display.res;

    // The first output that drives a CRTC.
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.p.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(res.p.get());
    xcb_randr_output_t output = 0;
    xcb_randr_crtc_t crtc = 0;
    for (int i = 0; i < outputCount && !crtc; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
        // A CRTC of 0 means the output is not showing anything. An output whose info cannot be
        // read is passed over in the same way.
        if (info && info->crtc) {
            output = outputs[i];
            crtc = info->crtc;
        }
    }
    if (!crtc)
        return false;
    Reply<xcb_randr_get_crtc_info_reply_t> crtcInfo(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, res->config_timestamp), nullptr));
    if (!crtcInfo)
        return false;

    // Everything is noted before the first request that alters the server, and reaches the caller
    // only once the whole change has succeeded. A failed call leaves *before untouched.
    Saved saved;
    saved.crtc = crtc;
    saved.mode = crtcInfo->mode;
    saved.x = crtcInfo->x;
    saved.y = crtcInfo->y;
    saved.rotation = crtcInfo->rotation;
    const xcb_randr_output_t* crtcOutputs = xcb_randr_get_crtc_info_outputs(crtcInfo.p.get());
    // Copied, because the list lies inside the reply, which is freed on return. Restore needs the
    // full list, since the change below leaves just one output on this CRTC.
    saved.outputs.assign(crtcOutputs, crtcOutputs + xcb_randr_get_crtc_info_outputs_length(crtcInfo.p.get()));
    saved.width = screen->width_in_pixels;
    saved.height = screen->height_in_pixels;
    saved.widthMm = screen->width_in_millimeters;
    saved.heightMm = screen->height_in_millimeters;

    // A mode of the asked size, or a new one added to the output.
    xcb_randr_mode_t mode = 0;
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.p.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(res.p.get());
    // The first mode with the right size wins, whatever its refresh rate.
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
        // Pixels per second for 60 frames of the full raster, blanking included: 1920x1080 gives
        // 2080 x 1110 x 60 = 138528000.
        info.dot_clock = uint32_t(info.htotal) * info.vtotal * 60;
        char name[32];
        const int len = std::snprintf(name, sizeof name, "%dx%d", width, height);
        info.name_len = uint16_t(len);
        Reply<xcb_randr_create_mode_reply_t> created(
            xcb_randr_create_mode_reply(c, xcb_randr_create_mode(c, screen->root, info, uint32_t(len), name), nullptr));
        if (!created)
            return false;
        mode = created->mode;
        if (!Checked(c, xcb_randr_add_output_mode_checked(c, output, mode)))
            return false;
        // Noted only for a mode created here, so that Restore does not destroy one the server
        // already had.
        saved.addedMode = mode;
        saved.addedTo = output;
    }

    // Integer division rounds down: 1920x1080 becomes 508 by 285 mm.
    const uint32_t mmW = uint32_t(width) * 254 / 960, mmH = uint32_t(height) * 254 / 960; // 96 dpi
    if (!ConfigureCrtc(c, screen, uint16_t(width), uint16_t(height), mmW, mmH, crtc, res->config_timestamp, 0, 0, mode,
                       crtcInfo->rotation, 1, &output))
        return false;
    if (before) {
        saved.valid = true;
        saved.setMode = mode;
        saved.setWidth = uint16_t(width);
        saved.setHeight = uint16_t(height);
        *before = std::move(saved);
    }
    return true;
}

bool XcbDisplayMode::ShowsWhatWasSet(const Saved& saved, const char* displayName) {
    // A CRTC that is switched off reports mode 0, so a record with no mode set could otherwise
    // match it.
    if (!saved.valid || saved.setMode == 0)
        return false;
    const RandrDisplay d = OpenRandrDisplay(displayName);
    if (!d.res)
        return false;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(
        xcb_randr_get_crtc_info_reply(d.c, xcb_randr_get_crtc_info(d.c, saved.crtc, d.res->config_timestamp), nullptr));
    // Mode and screen size must both still match. If either was changed since, the answer is false
    // and the caller leaves the screen alone.
    return crtc && crtc->mode == saved.setMode && d.screen->width_in_pixels == saved.setWidth &&
           d.screen->height_in_pixels == saved.setHeight;
}

bool XcbDisplayMode::Restore(const Saved& saved, const char* displayName) {
    if (!saved.valid)
        return false;
    const RandrDisplay d = OpenRandrDisplay(displayName);
    if (!d.res)
        return false;
    // The connection is new, so the screen size and the timestamp used here are current ones, not
    // those from the time of the change. On failure the added mode is left in place, and the same
    // record can be tried again.
    if (!ConfigureCrtc(d.c, d.screen, saved.width, saved.height, saved.widthMm, saved.heightMm, saved.crtc,
                       d.res->config_timestamp, saved.x, saved.y, saved.mode, saved.rotation,
                       uint32_t(saved.outputs.size()), saved.outputs.data()))
        return false;
    // The mode added for the change is no longer in use: it goes too.
    if (saved.addedMode)
        RemoveMode(d.c, saved.addedTo, saved.addedMode);
    return true;
}

// Meant for modes that later changes added and the Saved record does not name. Call it after
// Restore, as a mode still shown by a CRTC cannot be taken off its output.
bool XcbDisplayMode::RemoveAddedMode(uint32_t output, uint32_t mode, const char* displayName) {
    const RandrDisplay d = OpenRandrDisplay(displayName);
    return d.res && RemoveMode(d.c, output, mode);
}
