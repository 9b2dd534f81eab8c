#include "common/Version.h"
#include "common/text/StationMessages.h"
#include "platform/qtnet/QtSocketEvents.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("OrvaneStation Version %s\n", ORVANE_VERSION_STRING);
            return 0;
        }
    }
    StationMessages();
    QApplication app(argc, argv);
    QtSocketEventLoop::Install(); // sockets deliver their notifications on this thread
    return 0;
}
