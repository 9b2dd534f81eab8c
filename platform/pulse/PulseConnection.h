#pragma once
// A connection to the PulseAudio server on a threaded main loop of its own. Streams created on it run their
// callbacks on that loop's thread with the loop lock held; everything else takes the lock through Lock.
// The server is the one the environment names (PULSE_SERVER, else the user's); none is ever spawned.

#include <pulse/pulseaudio.h>

namespace pulse {

class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Starts the loop and connects, waiting at most timeoutMs. False when there is no server.
    bool connect(const char* clientName, int timeoutMs = 3000);
    void disconnect();
    bool connected() const { return m_context != nullptr; }

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }

    // Waits until the operation is done (the loop lock must be held); releases it. False on a null operation.
    bool waitFor(pa_operation* op);
    // Polls a connecting stream (the loop lock must not be held) until it is ready; false when it fails or
    // timeoutMs passes first.
    bool waitForReady(pa_stream* stream, int timeoutMs);

    class Lock {
    public:
        explicit Lock(PulseConnection& c) : m_loop(c.m_mainloop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

private:
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
};

} // namespace pulse
