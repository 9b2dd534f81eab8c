#pragma once
// One presenter per user and X display (in a Wayland session without X11 support: per Wayland display and runtime
// folder). The first copy listens on a local socket named from "OrvaneClient", the user and the display; a later
// copy connects to it, asks it to show its window, and ends.

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>

class SingleInstance {
public:
    static QString ServerName();

    // True when this is the only copy (and it now listens); false when another copy runs and was asked to show itself.
    bool Claim();
    // Runs when a later copy asks this one to show its window.
    std::function<void()> onShowRequest;

private:
    std::unique_ptr<QLocalServer> m_server;
};
