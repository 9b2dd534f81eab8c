#include "common/Version.h"
#include "common/client/EmbeddedFingerprint.h"
#include "common/client/StationPins.h"
#include "common/text/PresenterMessages.h"
#include "platform/qtnet/QtSocketEvents.h"
#ifndef _WIN32
#include "platform/x11/DisplayCheck.h"
#endif
#include "presenter/EmbeddedServerList.h"
#include "presenter/EmbeddedStationKey.h"
#include "presenter/PresenterApp.h"
#include "presenter/PresenterOptions.h"
#include "presenter/StationFinder.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    PresenterMessages(); // the keyed texts exist before any window
    const PresenterOptions options = PresenterOptions::Parse(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "OrvanePresenter: %s\n", options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(PresenterOptions::Usage(), stdout);
        return 0;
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
    if (options.find) {
        // The same search as the General page's "Find" button, without a window.
        StationFinder finder;
        const auto now = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        };
        if (!finder.Start(options.discoveryPort, now())) {
            std::fprintf(stderr, "OrvanePresenter: no network interface with a broadcast address\n");
            return 1;
        }
        while (finder.Poll(now()))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finder.MarkIdentities(StationPins(StationPins::DefaultFolder()), unsigned(options.port));
        for (const auto& f : finder.Stations())
            std::printf("%s\n", StationFinder::Describe(f).c_str());
        return 0;
    }
#ifndef _WIN32
    if (const std::string problem = x11::DisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "OrvanePresenter: %s\n", problem.c_str());
        return 1;
    }
#endif
    // A copy written by a station's Make Client carries that station's key: its listed addresses are pinned to it
    // before the first contact, so another machine answering there meets the identity question.
    if (const auto key = embeddedkey::OwnStationKey(); key && !StationPins::DefaultFolder().empty()) {
        const int seeded = embeddedkey::SeedPins(StationPins(StationPins::DefaultFolder()), embedded_servers::Read(),
                                                 unsigned(options.port), *key);
        if (options.verbose && seeded > 0)
            std::fprintf(stderr, "OrvanePresenter: pinned %d station address(es) to the key this program carries\n",
                         seeded);
    }
    QApplication app(argc, argv);
    QtSocketEventLoop::Install(); // sockets deliver their notifications on this thread
    app.setQuitOnLastWindowClosed(false);
    return RunPresenter(options);
}
