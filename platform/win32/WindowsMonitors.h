#pragma once
// The monitors Windows reports (EnumDisplayMonitors), in desktop coordinates whose origin is the virtual screen's
// top-left corner (a monitor left of or above the primary one has negative screen coordinates), and the virtual
// screen itself.

#include "common/capture/CaptureSource.h"

#include <vector>

namespace win32 {

struct VirtualScreen {
    int left = 0; // screen coordinates of the desktop's top-left corner
    int top = 0;
    int width = 0;
    int height = 0;
};

VirtualScreen QueryVirtualScreen();
// The whole desktop's size; false while the system reports none.
bool VirtualScreenSize(int& width, int& height);
std::vector<MonitorArea> ListMonitors();

} // namespace win32
