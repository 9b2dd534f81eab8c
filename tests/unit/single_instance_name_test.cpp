// The name the presenter's single-instance socket takes: one copy per user and display, where a Wayland session
// without X11 support counts its Wayland display within its runtime folder (two such sessions of one user, say
// nested or side by side, may both use "wayland-1").
#include "presenter/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

QString NameFor(const char* display, const char* wayland, const char* runtime) {
    auto set = [](const char* var, const char* value) { value ? ::setenv(var, value, 1) : ::unsetenv(var); };
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    set("XDG_RUNTIME_DIR", runtime);
    return SingleInstance::ServerName();
}

TEST(SingleInstanceName, OneCopyPerDisplayOnX11AndOnWayland) {
    struct {
        const char* display;
        const char* wayland;
        const char* runtime;
    } sessions[] = {
        {":0", nullptr, "/run/user/1000"},        {":1", nullptr, "/run/user/1000"},
        {nullptr, "wayland-0", "/run/user/1000"}, {nullptr, "wayland-1", "/run/user/1000"},
        {"", "wayland-1", "/tmp/session-b/run"},  {nullptr, nullptr, nullptr},
    };
    std::set<QString> names;
    for (const auto& s : sessions) {
        const QString name = NameFor(s.display, s.wayland, s.runtime);
        EXPECT_FALSE(name.contains('/')) << name.toStdString();
        EXPECT_FALSE(name.contains(':')) << name.toStdString();
        names.insert(name);
        // The same session gives the same name every time, in every process.
        EXPECT_EQ(NameFor(s.display, s.wayland, s.runtime), name);
    }
    EXPECT_EQ(names.size(), std::size(sessions));
    // With X11 support in the Wayland session, the X display decides, as for any X11 program.
    EXPECT_EQ(NameFor(":0", "wayland-0", "/run/user/1000"), NameFor(":0", nullptr, "/run/user/1000"));
}

} // namespace
