#pragma once
// SIGINT and SIGTERM end the presenter the orderly way: the handler only writes to a pipe; the main thread reads
// it through a socket notifier and runs the given call (which puts the display mode back and ends the window).
// On Windows the console's events do the same (SignalQuitWin32.cpp).

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

class SignalQuit : public QObject {
public:
    explicit SignalQuit(std::function<void()> onSignal);
    ~SignalQuit() override;
    SignalQuit(const SignalQuit&) = delete;
    SignalQuit& operator=(const SignalQuit&) = delete;

private:
    std::function<void()> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
