/*
 * Tries the X display with a connection that is closed again at once, and puts a failure into
 * words. WAYLAND_DISPLAY counts only when DISPLAY is unset or empty.
 */
#include "platform/x11/DisplayCheck.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace x11 {

std::string DisplayProblem() {
    if (std::getenv("QT_QPA_PLATFORM"))
        return {}; // a chosen platform (offscreen in tests, wayland) is Qt's to open
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (std::getenv("WAYLAND_DISPLAY"))
            return {};
        return "no X display (DISPLAY is not set); start it inside a desktop session";
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object still released.
    const bool reachable = connection && !xcb_connection_has_error(connection);
    if (connection)
        xcb_disconnect(connection);
    if (!reachable)
        return std::string("cannot open the X display ") + display +
               " (is the X server running, and may this user use it?)";
    return {};
}

} // namespace x11
