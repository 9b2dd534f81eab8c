/*
 * Runs a PulseAudio context on its own loop thread and gives callers blocking calls in place of
 * asynchronous ones. Connect must succeed before streams are made, and streams are released before
 * Disconnect frees the loop. Connect, Disconnect, WaitForReady, Cork and Flush take the loop lock
 * themselves, while NewStream, ReleaseStream and WaitFor expect the caller to hold it. State
 * changes and finished operations signal the loop, which wakes WaitFor.
 */
#include "platform/pulse/PulseConnection.h"

#include <chrono>
#include <thread>

namespace pulse {

namespace {

// The callbacks that wake a waiter on the loop; userdata is the loop.
void SignalLoop(pa_context*, void* userdata) {
    // The 0 means the loop thread does not stop until the waiter has accepted the signal.
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void SignalLoopOnStreamState(pa_stream*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void SignalLoopOnSuccess(pa_stream*, int, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

} // namespace

PulseConnection::~PulseConnection() {
    Disconnect();
}

bool PulseConnection::Connect(const char* clientName, int timeoutMs) {
    Disconnect();
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        return false;
    pa_context* ctx = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), clientName);
    if (!ctx) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return false;
    }
    // The loop thread is not running yet, so the context can be set up without the lock.
    pa_context_set_state_callback(ctx, SignalLoop, m_mainloop);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(m_mainloop) < 0) {
        // Undone by hand, because m_context is not set yet and Disconnect would free the loop
        // without releasing ctx.
        pa_context_unref(ctx);
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return false;
    }
    // Poll the state rather than wait on the loop's condition: a server that accepts and then says nothing must
    // not hang the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pa_context_state_t state = PA_CONTEXT_CONNECTING;
    for (;;) {
        pa_threaded_mainloop_lock(m_mainloop);
        state = pa_context_get_state(ctx);
        pa_threaded_mainloop_unlock(m_mainloop);
        // Ends on success, on a failed or terminated context, or once the deadline has passed.
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stored even when the connection failed, so that Disconnect below releases the context along
    // with the loop.
    m_context = ctx;
    if (state != PA_CONTEXT_READY) {
        Disconnect();
        return false;
    }
    return true;
}

void PulseConnection::Disconnect() {
    if (!m_mainloop)
        return;
    if (m_context) {
        pa_threaded_mainloop_lock(m_mainloop);
        // Cleared first, so that the disconnect does not call back into a loop that is being taken
        // down.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    // Called with the lock released: stopping waits for the loop thread to end, and that thread
    // may need the lock to finish.
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}

// Polls like Connect. The lock is held only for each look at the state, so the loop thread can
// bring the stream forward in between.
bool PulseConnection::WaitForReady(pa_stream* stream, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pa_stream_state_t state;
        {
            Lock lock(*this);
            state = pa_stream_get_state(stream);
        }
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Takes over the reference to op and releases it. A null op means the request could not be issued
// and counts as failure.
bool PulseConnection::WaitFor(pa_operation* op) {
    if (!op)
        return false;
    // The wait gives up the lock while it sleeps and holds it again on return. The context is
    // tested as well, so a lost connection ends the loop even if the operation never completes.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        pa_threaded_mainloop_wait(m_mainloop);
    const bool ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok;
}

pa_stream* PulseConnection::NewStream(const char* name, int sampleRate) {
    // Signed 16-bit little-endian samples on one channel, so a sample takes two bytes.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sampleRate), 1};
    pa_stream* stream = pa_stream_new(m_context, name, &spec, nullptr);
    if (stream)
        pa_stream_set_state_callback(stream, SignalLoopOnStreamState, m_mainloop);
    return stream;
}

bool PulseConnection::Cork(pa_stream* stream, bool corked) {
    if (!stream)
        return false;
    Lock lock(*this);
    return WaitFor(pa_stream_cork(stream, corked ? 1 : 0, SignalLoopOnSuccess, m_mainloop));
}

bool PulseConnection::Flush(pa_stream* stream) {
    if (!stream)
        return false;
    Lock lock(*this);
    return WaitFor(pa_stream_flush(stream, SignalLoopOnSuccess, m_mainloop));
}

// Callbacks are removed before the disconnect, which changes the stream's state, so none of them
// runs for a stream being given up. The caller's pointer is set to null, which makes a second
// release harmless.
void PulseConnection::ReleaseStream(pa_stream*& stream) {
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

} // namespace pulse
