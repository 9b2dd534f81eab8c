#pragma once
// The X server's display as the presenter controls it: the RandR monitors (XcbMonitorList), the screen's size and
// its mode (XcbDisplayMode), each asked through a connection of its own. The mode the first change replaced is
// kept here until RestoreMode puts it back, with the modes every change added, which go then too. With a record
// path the same is noted in that file while the change is in force (DisplayModeRecord), so a run that never put
// the mode back has the next one's RestoreAfterCrash do it.

#include "common/capture/DisplayControl.h"
#include "platform/x11/DisplayModeRecord.h"
#include "platform/x11/XcbDisplayMode.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class XcbDisplayControl final : public DisplayControl {
public:
    // display: the X display's name; empty for $DISPLAY.
    explicit XcbDisplayControl(std::string display = {}, std::string recordPath = {})
        : m_display(std::move(display)), m_recordPath(std::move(recordPath)) {}

    DisplayCapabilities Capabilities() const override;
    std::vector<MonitorArea> Monitors() override;
    bool ScreenSize(int& width, int& height) override;
    bool ChangeMode(int width, int height) override;
    bool RestoreMode() override;
    bool RestoreAfterCrash() override;

private:
    // The display's name as the record keeps it: the one given, else DISPLAY.
    std::string DisplayName() const;
    void WriteRecord() const;

    std::string m_display;
    std::string m_recordPath;
    XcbDisplayMode::Saved m_saved; // valid from the first change that succeeded until RestoreMode
    std::vector<displaymoderecord::AddedMode> m_addedLater; // by the changes after the first
};
