/*
 * Lists monitors and changes or restores the display mode. The first successful ChangeMode keeps
 * the mode it replaced in m_original, with m_saved marking it as held, and RestoreMode uses it up.
 */
#include "platform/win32/WindowsDisplayControl.h"

#include "platform/win32/WindowsMonitors.h"

DisplayCapabilities WindowsDisplayControl::Capabilities() const {
    DisplayCapabilities can;
    can.listsMonitors = true;
    can.presentsOneMonitor = true;
    can.changesMode = true;
    return can;
}

std::vector<MonitorArea> WindowsDisplayControl::Monitors() {
    return win32::ListMonitors();
}

bool WindowsDisplayControl::ScreenSize(int& width, int& height) {
    return win32::VirtualScreenSize(width, height);
}

bool WindowsDisplayControl::ChangeMode(int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    DEVMODEW current{};
    current.dmSize = sizeof current;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current))
        return false;
    DEVMODEW wanted = current;
    wanted.dmPelsWidth = DWORD(width);
    wanted.dmPelsHeight = DWORD(height);
    // Only the members flagged here count; depth and refresh rate are left to Windows.
    wanted.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    if (ChangeDisplaySettingsExW(nullptr, &wanted, nullptr, CDS_FULLSCREEN, nullptr) != DISP_CHANGE_SUCCESSFUL)
        return false;
    // Going from 1920x1080 to 1280x720 and then to 800x600 still keeps 1920x1080, the mode to
    // return to.
    if (!m_saved) {
        m_original = current;
        m_saved = true;
    }
    return true;
}

bool WindowsDisplayControl::RestoreMode() {
    if (!m_saved)
        return false;
    // Cleared before the attempt, so a second call returns false and the next successful
    // ChangeMode saves afresh.
    m_saved = false;
    DEVMODEW original = m_original;
    original.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    if (ChangeDisplaySettingsExW(nullptr, &original, nullptr, CDS_FULLSCREEN, nullptr) == DISP_CHANGE_SUCCESSFUL)
        return true;
    // The saved mode is refused now: the mode the system keeps for the display.
    return ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}
