#include "common/Version.h"
#include "common/text/PresenterMessages.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("OrvanePresenter Version %s\n", ORVANE_VERSION_STRING);
            return 0;
        }
    }
    PresenterMessages();
    QApplication app(argc, argv);
    return 0;
}
