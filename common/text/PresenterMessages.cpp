#include "common/text/PresenterMessages.h"

const MessageTable& PresenterMessages() {
    static const MessageTable table = [] {
        MessageTable t;
        t.add("askres", "Your screen resolution is larger than the projector supports.\r\nChange it to %dx%d now?");
        t.add("badpsw", "Wrong password: access denied.");
        t.add("cannotchange", "Could not change the resolution; please change it yourself.");
        t.add("closewar", "Do you really want to close the client?");
        t.add("connotcon", "Could not connect to the server.");
        t.add("fpsinfo", "Orvane Client\r\nFPS=%.1f, Band Width=%.1f Kbps");
        t.add("littleslow", "The network may be too slow for real-time screen video. Continue?");
        t.add("serverinfo", "Server: %s\r\nScreen: %dx%d\r\nStatus: %s\r\nDescription:\r\n%s");
        t.add("tittle", "Orvane - Client");
        t.add("unknown", "Unknown status");
        t.sort();
        return t;
    }();
    return table;
}
