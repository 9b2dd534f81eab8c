#pragma once
// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each direction before passing it on: a link
// with that one-way delay between a presenter and a station on the same machine. It loses nothing (the kernel
// here has no netem, so packet loss is not modelled). Its own thread; stops on destruction.

#include <atomic>
#include <thread>

namespace testsupport {

class DelayRelay {
public:
    // Listens on a free port and forwards each connection to 127.0.0.1:targetPort.
    DelayRelay(int targetPort, int delayMs);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;
    int Port() const { return m_port; }
    bool ok() const { return m_listen >= 0; }

private:
    void Run();

    int m_target;
    int m_delayMs;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace testsupport
