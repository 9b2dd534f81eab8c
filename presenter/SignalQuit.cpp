/*
 * Turns an asynchronous signal into an ordinary call from the Qt event loop: the handler writes
 * one byte to a process-wide pipe, the notifier on its read end wakes the loop, and the lambda
 * runs the callback.
 */
#include "presenter/SignalQuit.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void OnSignal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing but a write is safe here; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t put = ::write(g_pipe[1], &byte, 1);
}
} // namespace

SignalQuit::SignalQuit(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char buf[16];
        // Emptied until the non-blocking read fails, so signals that piled up cause one call.
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        if (m_onSignal)
            m_onSignal();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

SignalQuit::~SignalQuit() {
    // Default handling returns before the notifier goes, so no signal ends in an unread pipe.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
}
