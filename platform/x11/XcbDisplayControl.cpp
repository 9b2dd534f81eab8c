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
    if (!m_saved.valid)
        return XcbDisplayMode::Change(width, height, &m_saved, m_display.c_str());
    // A later change keeps the first one's note, but a mode it adds is taken away with the first one's.
    XcbDisplayMode::Saved replaced;
    if (!XcbDisplayMode::Change(width, height, &replaced, m_display.c_str()))
        return false;
    if (replaced.addedMode)
        m_addedLater.push_back({replaced.addedTo, replaced.addedMode});
    return true;
}

bool XcbDisplayControl::RestoreMode() {
    const bool restored = XcbDisplayMode::Restore(m_saved, m_display.c_str());
    // Shown by nothing once the saved mode is back (and refused by the server otherwise).
    for (const AddedMode& added : m_addedLater)
        XcbDisplayMode::RemoveAddedMode(added.output, added.mode, m_display.c_str());
    m_saved = {};
    m_addedLater.clear();
    return restored;
}
