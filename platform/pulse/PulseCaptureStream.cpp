/*
 * Records 16-bit mono sound from a PulseAudio source and hands it to a sink as whole samples. Open
 * connects, creates the stream corked and waits until it is ready; sound flows after Start uncorks
 * it. The loop thread then runs OnRead, which drains the waiting fragments through deliver into
 * the sink. The sink is called on that thread and must stay alive until Close returns.
 */
#include "platform/pulse/PulseCaptureStream.h"

#include <cstring>

namespace pulse {

namespace {
constexpr int kFragmentMs = 20;
constexpr int kReadyTimeoutMs = 3000;
} // namespace

PulseCaptureStream::~PulseCaptureStream() { Close(); }

int PulseCaptureStream::Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) {
    Close();
    if (!sink || !m_connection.connect("Orvane recording"))
        return 0;
    m_sink = sink;
    // A byte left from an earlier recording must not be joined to the first byte of this one.
    m_carry = -1;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sampleRate), 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Two bytes a sample: at 8000 Hz this is 8000 * 2 * 20 / 1000 = 320 bytes, or 160 samples. The
    // fields set to -1 are left to the server.
    attr.fragsize = static_cast<uint32_t>(sampleRate * 2 * kFragmentMs / 1000);
    bool connecting = false;
    {
        PulseConnection::Lock lock(m_connection);
        m_stream = pa_stream_new(m_connection.context(), "Presenter sound", &spec, nullptr);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, OnRead, this);
            pa_stream_set_state_callback(m_stream, OnSignal, this);
            const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                              PA_STREAM_DONT_MOVE);
            connecting =
                pa_stream_connect_record(m_stream, source.empty() ? nullptr : source.c_str(), &attr, flags) >= 0;
        }
    }
    // Close() stops the loop thread, so it runs with the loop lock released.
    if (!connecting) {
        Close();
        return 0;
    }
    if (m_connection.waitForReady(m_stream, kReadyTimeoutMs))
        return 1;
    Close();
    return 0;
}

int PulseCaptureStream::Start() { return cork(0); }

int PulseCaptureStream::Stop() { return cork(1); }

int PulseCaptureStream::cork(int corked) {
    if (!m_stream)
        return 0;
    PulseConnection::Lock lock(m_connection);
    // The wait gives up the loop lock while it sleeps, so OnSuccess can run on the loop thread and
    // wake it.
    return m_connection.waitFor(pa_stream_cork(m_stream, corked, OnSuccess, this)) ? 1 : 0;
}

void PulseCaptureStream::Close() {
    if (m_stream) {
        PulseConnection::Lock lock(m_connection);
        // With the lock held no callback is running, and once cleared none can start with a
        // pointer to this object.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_connection.disconnect();
    // Cleared after the loop thread has stopped, so deliver cannot meet a null sink.
    m_sink = nullptr;
}

void PulseCaptureStream::OnSignal(pa_stream*, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    pa_threaded_mainloop_signal(self->m_connection.mainloop(), 0);
}

void PulseCaptureStream::OnSuccess(pa_stream*, int, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    pa_threaded_mainloop_signal(self->m_connection.mainloop(), 0);
}

void PulseCaptureStream::OnRead(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
        // A size of 0 means there is no fragment to drop; a hole has a size but no data and must
        // still be dropped.
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
            return;
        // A hole (data null) is sound the server does not have; skip it like lost sound.
        if (data)
            self->deliver(static_cast<const uint8_t*>(data), n);
        // Peek returns the same fragment until it is dropped, and the drop invalidates data, so
        // deliver comes first.
        pa_stream_drop(s);
    }
}

// Joins samples split across fragments. A fragment of 5 bytes gives 2 samples and leaves its last
// byte in m_carry; if 3 bytes follow, the first completes the split sample and the other two make
// one more.
void PulseCaptureStream::deliver(const uint8_t* bytes, size_t n) {
    m_samples.clear();
    m_samples.reserve(n / 2 + 1);
    size_t at = 0;
    if (m_carry >= 0 && n > 0) {
        const uint8_t pair[2] = {static_cast<uint8_t>(m_carry), bytes[0]};
        int16_t s;
        std::memcpy(&s, pair, 2);
        m_samples.push_back(s);
        m_carry = -1;
        at = 1;
    }
    const size_t whole = (n - at) / 2;
    const size_t first = m_samples.size();
    m_samples.resize(first + whole);
    std::memcpy(m_samples.data() + first, bytes + at, whole * 2); // the fragment need not be aligned
    at += whole * 2;
    if (at < n)
        m_carry = bytes[at];
    if (!m_samples.empty())
        m_sink->OnPcmCaptured(m_samples.data(), m_samples.size());
}

} // namespace pulse
