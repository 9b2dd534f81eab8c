#pragma once
// The Windows display as the presenter's main thread sees it: the monitors (EnumDisplayMonitors), the virtual
// screen's size, and a change of the primary display's mode with ChangeDisplaySettingsEx. A change is made for this
// process only (CDS_FULLSCREEN), so Windows itself puts the user's mode back should the presenter end without
// RestoreMode; RestoreMode puts back the mode the first change replaced.

#include "common/capture/DisplayControl.h"

#include <windows.h>

class WindowsDisplayControl final : public DisplayControl {
public:
    DisplayCapabilities Capabilities() const override;
    std::vector<MonitorArea> Monitors() override;
    bool ScreenSize(int& width, int& height) override;
    bool ChangeMode(int width, int height) override;
    bool RestoreMode() override;

private:
    bool m_saved = false;
    DEVMODEW m_original{};
};
