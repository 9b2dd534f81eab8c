#include "common/text/PresenterMessages.h"

const MessageTable& PresenterMessages() {
    static const MessageTable table = [] {
        MessageTable t;
        t.add("askres", "Your screen resolution is larger the the projector supports. \r\nChange it to %dx%d now?");
        t.add("badpsw", "Bad password. Access denied");
        t.add("cannotchange", "Can not change resolution, please do it manually");
        t.add("closewar", "Close client, are you sure?");
        t.add("connotcon", "Can not connect server.");
        t.add("fpsinfo", "Orvane Client\r\nFPS=%.1f, Band Width=%.1f Kbps");
        t.add("littleslow", "The band width may be not enough to transfer realtime screen video. Continue?");
        t.add("serverinfo", "Server: %s\r\nScreen: %dx%d\r\nStatus: %s\r\nDescription:\r\n%s");
        t.add("tittle", "Orvane - Client");
        t.add("unknown", "Unknown status");
        t.sort();
        return t;
    }();
    return table;
}
