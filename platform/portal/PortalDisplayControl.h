#pragma once
// The display behind a screen cast, as far as the presenter can see it: the size of the picture the stream
// delivers, and nothing else. The monitor is the one the user picked in the desktop's dialog (the portal gives no
// names to choose from), and the mode is the compositor's to set.

#include "common/capture/CaptureSource.h"
#include "common/capture/DisplayControl.h"

#include <vector>

class PortalDisplayControl final : public DisplayControl {
public:
    // stream: the source the screen cast feeds; it outlives this control.
    explicit PortalDisplayControl(CaptureSource& stream) : m_stream(stream) {}

    DisplayCapabilities Capabilities() const override;
    std::vector<MonitorArea> Monitors() override { return {}; }
    // The stream's picture size; false while there is none (before its format, after its loss).
    bool ScreenSize(int& width, int& height) override { return m_stream.DesktopSize(width, height); }
    bool ChangeMode(int, int) override { return false; }
    bool RestoreMode() override { return false; }

private:
    CaptureSource& m_stream;
};
