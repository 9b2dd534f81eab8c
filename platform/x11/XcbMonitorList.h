#pragma once
// The RandR monitors of an X screen (RandR 1.5 GetMonitors): name, size and position of each active monitor, in
// the server's order. The capture source follows the layout through its own connection; the settings sheet asks
// for the list with a connection of its own.

#include "common/capture/CaptureSource.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace xcb_monitors {

// Names are atoms; names holds those already looked up (an atom keeps its name while the server runs). The
// caller has checked that the server speaks RandR 1.5. Empty when the server does not answer.
std::vector<MonitorArea> Read(xcb_connection_t* connection, uint32_t root, std::map<uint32_t, std::string>& names);

// The monitors of the default screen of display (null or empty: $DISPLAY); empty without a display or without
// RandR 1.5.
std::vector<MonitorArea> List(const char* display = nullptr);

} // namespace xcb_monitors
