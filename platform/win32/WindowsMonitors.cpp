/*
 * Measures the virtual screen and lists the monitors relative to its top-left corner. ListMonitors
 * first puts the screen's origin into a Gathering, then EnumDisplayMonitors calls OneMonitor for
 * each monitor with that Gathering as its context.
 */
#include "platform/win32/WindowsMonitors.h"

#include <windows.h>

namespace win32 {

VirtualScreen QueryVirtualScreen() {
    VirtualScreen screen;
    screen.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    screen.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    screen.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return screen;
}

bool VirtualScreenSize(int& width, int& height) {
    const VirtualScreen screen = QueryVirtualScreen();
    if (screen.width <= 0 || screen.height <= 0)
        return false;
    width = screen.width;
    height = screen.height;
    return true;
}

namespace {

struct Gathering {
    VirtualScreen screen;
    std::vector<MonitorArea> monitors;
};

BOOL CALLBACK OneMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto* gathering = reinterpret_cast<Gathering*>(context);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // TRUE goes on with the next monitor, so one that cannot be read is just left out.
    if (!GetMonitorInfoW(monitor, &info))
        return TRUE;
    MonitorArea area;
    char name[CCHDEVICENAME * 4] = {};
    WideCharToMultiByte(CP_UTF8, 0, info.szDevice, -1, name, sizeof name - 1, nullptr, nullptr);
    area.name = name;
    // "\\.\DISPLAY1" is what Windows calls it; people say DISPLAY1.
    if (area.name.rfind("\\\\.\\", 0) == 0)
        area.name = area.name.substr(4);
    // With the desktop starting at -1280, a monitor at -1280 gets x 0 and the primary one at 0
    // gets x 1280.
    area.x = info.rcMonitor.left - gathering->screen.left;
    area.y = info.rcMonitor.top - gathering->screen.top;
    area.width = info.rcMonitor.right - info.rcMonitor.left;
    area.height = info.rcMonitor.bottom - info.rcMonitor.top;
    gathering->monitors.push_back(area);
    return TRUE;
}

} // namespace

std::vector<MonitorArea> ListMonitors() {
    Gathering gathering;
    gathering.screen = QueryVirtualScreen();
    // The call returns only after the last callback, so a pointer to the local is enough.
    EnumDisplayMonitors(nullptr, nullptr, OneMonitor, reinterpret_cast<LPARAM>(&gathering));
    return gathering.monitors;
}

} // namespace win32
