#include "platform/x11/XcbDisplayControl.h"

#include "platform/x11/XcbMonitorList.h"

#include <cstdlib>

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

std::string XcbDisplayControl::DisplayName() const {
    if (!m_display.empty())
        return m_display;
    const char* named = std::getenv("DISPLAY");
    return named ? named : "";
}

void XcbDisplayControl::WriteRecord() const {
    if (m_recordPath.empty() || !m_saved.valid)
        return;
    displaymoderecord::Write(m_recordPath, {DisplayName(), m_saved, m_addedLater});
}

bool XcbDisplayControl::ChangeMode(int width, int height) {
    if (!m_saved.valid) {
        if (!XcbDisplayMode::Change(width, height, &m_saved, m_display.c_str()))
            return false;
        WriteRecord();
        return true;
    }
    // A later change keeps the first one's note, but a mode it adds is taken away with the first one's.
    XcbDisplayMode::Saved replaced;
    if (!XcbDisplayMode::Change(width, height, &replaced, m_display.c_str()))
        return false;
    if (replaced.addedMode)
        m_addedLater.push_back({replaced.addedTo, replaced.addedMode});
    m_saved.setMode = replaced.setMode;
    m_saved.setWidth = replaced.setWidth;
    m_saved.setHeight = replaced.setHeight;
    WriteRecord();
    return true;
}

bool XcbDisplayControl::RestoreMode() {
    const bool restored = XcbDisplayMode::Restore(m_saved, m_display.c_str());
    // Shown by nothing once the saved mode is back (and refused by the server otherwise).
    for (const displaymoderecord::AddedMode& added : m_addedLater)
        XcbDisplayMode::RemoveAddedMode(added.output, added.mode, m_display.c_str());
    if (restored && m_saved.valid)
        displaymoderecord::Remove(m_recordPath);
    m_saved = {};
    m_addedLater.clear();
    return restored;
}

bool XcbDisplayControl::RestoreAfterCrash() {
    displaymoderecord::Record record;
    if (m_saved.valid || !displaymoderecord::Read(m_recordPath, &record) || record.display != DisplayName())
        return false;
    // Only the mode that run set is put back: a screen the user has set otherwise since is theirs.
    if (!XcbDisplayMode::ShowsWhatWasSet(record.saved, m_display.c_str())) {
        displaymoderecord::Remove(m_recordPath);
        return false;
    }
    if (!XcbDisplayMode::Restore(record.saved, m_display.c_str()))
        return false; // kept for the next start
    for (const displaymoderecord::AddedMode& added : record.addedLater)
        XcbDisplayMode::RemoveAddedMode(added.output, added.mode, m_display.c_str());
    displaymoderecord::Remove(m_recordPath);
    return true;
}
