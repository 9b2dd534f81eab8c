/*
 * Asks the X server for its active monitors and turns the answer into MonitorArea entries. List
 * opens a short-lived connection, finds the default screen, checks for RandR 1.5 and calls Read
 * with an empty name cache. A caller that keeps its connection and cache can call Read again
 * without looking up known names.
 */
#include "platform/x11/XcbMonitorList.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

namespace xcb_monitors {

std::vector<MonitorArea> Read(xcb_connection_t* c, uint32_t root, std::map<uint32_t, std::string>& names) {
    std::vector<MonitorArea> monitors;
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr), &std::free);
    if (!reply)
        return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        auto name = names.find(m->name);
        if (name == names.end()) {
            // An unknown atom costs a blocking round trip. If the lookup fails, the atom's number
            // becomes its name (atom 431 gives "431") and stays cached.
            Reply<xcb_get_atom_name_reply_t> atom(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, m->name), nullptr),
                                                  &std::free);
            std::string text = atom ? std::string(xcb_get_atom_name_name(atom.get()),
                                                  size_t(xcb_get_atom_name_name_length(atom.get())))
                                    : std::to_string(m->name);
            name = names.emplace(m->name, std::move(text)).first;
        }
        monitors.push_back(MonitorArea{name->second, m->x, m->y, m->width, m->height});
    }
    return monitors;
}

std::vector<MonitorArea> List(const char* display) {
    int number = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(
        xcb_connect(display && *display ? display : nullptr, &number), &xcb_disconnect);
    // xcb_connect returns an object even on failure, so the error state must be tested too.
    if (!c || xcb_connection_has_error(c.get()))
        return {};
    auto screen = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // number is the screen part of the display string: ":0.1" gives 1, so one step.
    for (int i = 0; i < number && screen.rem; ++i)
        xcb_screen_next(&screen);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c.get(), &xcb_randr_id);
    // Must precede any RandR request: XCB shuts the connection down when a request needs an
    // extension the server lacks.
    if (!screen.rem || !randr || !randr->present)
        return {};
    Reply<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr), &std::free);
    if (!v || (v->major_version == 1 && v->minor_version < 5))
        return {};
    std::map<uint32_t, std::string> names;
    return Read(c.get(), screen.data->root, names);
}

} // namespace xcb_monitors
