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
    bool Connect(const char* clientName, int timeoutMs = 3000);
    void Disconnect();
    bool Connected() const { return m_context != nullptr; }

    pa_threaded_mainloop* Mainloop() const { return m_mainloop; }
    pa_context* Context() const { return m_context; }

    // Waits until the operation is done (the loop lock must be held); releases it. False on a null operation.
    bool WaitFor(pa_operation* op);

    // The streams' common steps, all on signed 16-bit mono samples.
    // A new stream whose state changes wake WaitFor, not yet connected; null when the server refuses it. The loop
    // lock must be held.
    pa_stream* NewStream(const char* name, int sampleRate);
    // Polls a connecting stream (the loop lock must not be held) until it is ready; false when it fails or
    // timeoutMs passes first.
    bool WaitForReady(pa_stream* stream, int timeoutMs = 3000);
    // Corks (pauses) or uncorks the stream, or drops what the server still has queued for it, and waits for the
    // server to confirm. They take the loop lock themselves; false for a null stream or when the server refuses.
    bool Cork(pa_stream* stream, bool corked);
    bool Flush(pa_stream* stream);
    // Unhooks the stream's callbacks, disconnects and releases it, and nulls the pointer; nothing for a null one.
    // The loop lock must be held.
    void ReleaseStream(pa_stream*& stream);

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
