#pragma once
// Qt for tests: the test program's one application object and turning its event loop until something holds.
// Header-only, so only the tests that use Qt include it (tests run with QT_QPA_PLATFORM=offscreen).

#include "platform/qtnet/QtSocketEvents.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>

namespace testsupport {

// Makes the application object as App (QCoreApplication, or QApplication for widgets) unless one exists. It lives
// until the program ends; `name` becomes its argv[0] the first time.
template <class App = QCoreApplication> void EnsureApp(const char* name = "orvane-test") {
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    static int argc = 1;
    if (!QCoreApplication::instance())
        new App(argc, argv);
}

// The application object with the project's sockets notified through Qt's loop.
inline void EnsureSocketApp(const char* name = "orvane-test") {
    EnsureApp(name);
    QtSocketEventLoop::Install();
}

// Turns the event loop until done() holds; false once timeoutMs have passed. Objects handed to deleteLater go
// as they would in a running loop.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Turns the event loop for ms milliseconds.
inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

} // namespace testsupport
