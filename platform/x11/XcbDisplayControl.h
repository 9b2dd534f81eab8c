#pragma once
// The X server's display as the presenter controls it: the RandR monitors (XcbMonitorList), the screen's size and
// its mode (XcbDisplayMode), each asked through a connection of its own. The mode the first change replaced is
// kept here until RestoreMode puts it back, with the modes every change added, which go then too.

#include "common/capture/DisplayControl.h"
#include "platform/x11/XcbDisplayMode.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class XcbDisplayControl final : public DisplayControl {
public:
    // display: the X display's name; empty for $DISPLAY.
    explicit XcbDisplayControl(std::string display = {}) : m_display(std::move(display)) {}

    DisplayCapabilities Capabilities() const override;
    std::vector<MonitorArea> Monitors() override;
    bool ScreenSize(int& width, int& height) override;
    bool ChangeMode(int width, int height) override;
    bool RestoreMode() override;

private:
    std::string m_display;
    XcbDisplayMode::Saved m_saved; // valid from the first change that succeeded until RestoreMode
    struct AddedMode {
        uint32_t output = 0;
        uint32_t mode = 0;
    };
    std::vector<AddedMode> m_addedLater; // by the changes after the first
};
