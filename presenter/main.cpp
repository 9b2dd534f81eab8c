#include "common/Version.h"
#include "common/text/PresenterMessages.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "presenter/EmbeddedServerList.h"
#include "presenter/PresenterApp.h"
#include "presenter/PresenterOptions.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    PresenterMessages(); // the keyed texts exist before any window
    const PresenterOptions options = PresenterOptions::Parse(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "OrvanePresenter: %s\n", options.error.c_str());
        return 2;
    }
    if (options.version) {
        std::printf("OrvanePresenter Version %s\n", ORVANE_VERSION_STRING);
        return 0;
    }
    if (options.listServers) {
        for (const auto& entry : embedded_servers::Read())
            std::printf("%s\n", entry.c_str());
        return 0;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "OrvanePresenter: no X display (DISPLAY is not set); it captures an X11 screen\n");
        return 1;
    }
    QApplication app(argc, argv);
    QtSocketEventLoop::Install(); // sockets deliver their notifications on this thread
    app.setQuitOnLastWindowClosed(false);
    return RunPresenter(options);
}
