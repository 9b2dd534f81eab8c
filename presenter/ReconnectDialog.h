#pragma once
// "Reconnect Projector ...": shown when the connection to the station is lost. "Connect Now" accepts,
// "Stop and exit program now." (and Escape, and the close box) rejects.

#include <QDialog>

class ReconnectDialog : public QDialog {
public:
    explicit ReconnectDialog(QWidget* parent = nullptr);
};
