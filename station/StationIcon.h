#pragma once
// The station's icon (window, task switcher and tray): a small projector throwing a beam, drawn in code so the
// program carries no image files.

#include <QIcon>

QIcon StationIcon();
