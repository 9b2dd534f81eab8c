// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down end the presenter the orderly way, as
// SIGINT and SIGTERM do elsewhere: the console's handler thread posts the call to the main thread and waits a moment
// for it, since Windows ends the process once the handler returns for a close, log-off or shut-down.
#include "presenter/SignalQuit.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <atomic>

namespace {

std::atomic<SignalQuit*> g_current{nullptr};
std::function<void()>* g_call = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    SignalQuit* quit = g_current.load();
    if (!quit)
        return FALSE;
    QMetaObject::invokeMethod(
        quit,
        [] {
            if (g_call && *g_call)
                (*g_call)();
        },
        Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(2000); // the display mode goes back before Windows ends the process
    return TRUE;
}

} // namespace

SignalQuit::SignalQuit(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
    g_call = &m_onSignal;
    g_current.store(this);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

SignalQuit::~SignalQuit() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_current.store(nullptr);
    g_call = nullptr;
}
