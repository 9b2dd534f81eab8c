/*
 * Starts the station: the command line is parsed first, help, version and fingerprint are answered
 * on the console without a display, and otherwise the Qt application and the shell run until the
 * station quits. A bad command line exits with 2, a failed identity or display check with 1.
 */
#include "common/Version.h"
#include "common/text/StationMessages.h"
#include "platform/x11/DisplayCheck.h"
#include "station/StationIdentity.h"
#include "station/StationOptions.h"
#include "station/StationShell.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const StationOptions options = ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "OrvaneStation: %s\n%s", options.error.c_str(), StationUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("OrvaneStation Version %s\n", ORVANE_VERSION_STRING);
        return 0;
    }
    if (options.fingerprint) {
        // The identity the station serves: the administrator's certificate when the settings name one that loads.
        const StationTls loaded = LoadStationTls();
        if (!loaded.context) {
            std::fprintf(stderr, "OrvaneStation: %s\n", loaded.note.c_str());
            return 1;
        }
        // Goes to stderr, so stdout holds the fingerprint alone for a script to read.
        if (!loaded.namedError.empty())
            std::fprintf(stderr, "OrvaneStation: %s; the station's own key serves\n", loaded.namedError.c_str());
        std::printf("%s\n", loaded.identity.Fingerprint().c_str());
        return 0;
    }
    // Checked before QApplication is made, which would end the process itself if it could not
    // reach the display.
    if (const std::string problem = x11::DisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "OrvaneStation: %s\n", problem.c_str());
        return 1;
    }
    StationMessages();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvaneStation"));
    QApplication::setQuitOnLastWindowClosed(false); // the station lives on in the tray while its window hides
    // Declared after the application, so it is destroyed before it.
    StationShell shell(options);
    return shell.run();
}
