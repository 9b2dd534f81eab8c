#pragma once
// Without a notification area (no tray host on the desktop) the tray icon cannot be shown, and its menu would
// be out of reach. This small window offers the same items as buttons, in the menu's order, and runs them
// through the tray exactly as the menu does. Closing it ends nothing: "&Exit" ends the station.

#include <QWidget>

class StationTray;

class StationActionsWindow : public QWidget {
    Q_OBJECT
public:
    explicit StationActionsWindow(StationTray& tray, QWidget* parent = nullptr);
};
