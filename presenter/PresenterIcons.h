#pragma once
// The presenter's own icons, drawn at start-up: the window icon and three tray animation frames
// (a projector whose beam grows from frame to frame).

#include <QIcon>

namespace presenter_icons {
QIcon WindowIcon();
QIcon TrayFrame(int frame); // 0, 1, 2
} // namespace presenter_icons
