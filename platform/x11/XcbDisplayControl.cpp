#include "platform/x11/XcbDisplayControl.h"

#include "platform/x11/XcbMonitorList.h"

DisplayCapabilities XcbDisplayControl::Capabilities() const {
    DisplayCapabilities can;
    can.listsMonitors = true;
    can.presentsOneMonitor = true;
    can.changesMode = true;
    return can;
}

std::vector<MonitorArea> XcbDisplayControl::Monitors() {
    return xcb_monitors::List(m_display.c_str());
}

bool XcbDisplayControl::ScreenSize(int& width, int& height) {
    return XcbDisplayMode::ScreenSize(width, height, m_display.c_str());
}

bool XcbDisplayControl::ChangeMode(int width, int height) {
    return XcbDisplayMode::Change(width, height, m_saved.valid ? nullptr : &m_saved, m_display.c_str());
}

bool XcbDisplayControl::RestoreMode() {
    const bool restored = XcbDisplayMode::Restore(m_saved, m_display.c_str());
    m_saved = {};
    return restored;
}
