/*
 * Records from a PulseAudio source and hands whole 16-bit samples to a sink. Open connects,
 * creates a paused stream and waits until it is ready, after which Start and Stop only uncork and
 * cork it. OnRead then empties the stream's queue on the loop thread and passes the bytes to
 * Deliver, which calls the sink on that same thread. The stream is released and the loop stopped
 * before m_sink is cleared, so no callback meets a null sink.
 */
#include "platform/pulse/PulseCaptureStream.h"

#include <cstring>

namespace pulse {

namespace {
constexpr int kFragmentMs = 20;
} // namespace

PulseCaptureStream::~PulseCaptureStream() {
    Close();
}

int PulseCaptureStream::Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) {
    Close();
    if (!sink || !m_connection.Connect("Orvane recording"))
        return 0;
    m_sink = sink;
    m_carry = -1;
    pa_buffer_attr attr;
    // The value -1, the largest uint32_t, leaves a field to the server; tlength, prebuf and minreq
    // matter only for playback.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Bytes in one fragment, at two bytes per sample: 8000 Hz gives 8000 * 2 * 20 / 1000 = 320.
    attr.fragsize = static_cast<uint32_t>(sampleRate * 2 * kFragmentMs / 1000);
    bool connecting = false;
    {
        PulseConnection::Lock lock(m_connection);
        m_stream = m_connection.NewStream("Presenter sound", sampleRate);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, OnRead, this);
            // The stream starts corked, so nothing is recorded before Start, and it may not be
            // moved to another source.
            const auto flags =
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
            connecting =
                pa_stream_connect_record(m_stream, source.empty() ? nullptr : source.c_str(), &attr, flags) >= 0;
        }
    }
    // Close() stops the loop thread, so it runs with the loop lock released.
    if (!connecting || !m_connection.WaitForReady(m_stream)) {
        Close();
        return 0;
    }
    return 1;
}

int PulseCaptureStream::Start() {
    return m_connection.Cork(m_stream, false) ? 1 : 0;
}

int PulseCaptureStream::Stop() {
    return m_connection.Cork(m_stream, true) ? 1 : 0;
}

void PulseCaptureStream::Close() {
    if (m_stream) {
        PulseConnection::Lock lock(m_connection);
        m_connection.ReleaseStream(m_stream);
    }
    m_connection.Disconnect();
    m_sink = nullptr;
}

void PulseCaptureStream::OnRead(pa_stream* s, size_t, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const void* data = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
            return;
        // A hole (data null) is sound the server does not have; skip it like lost sound.
        if (data)
            self->Deliver(static_cast<const uint8_t*>(data), n);
        // Peek returns the same fragment until it is dropped, so holes must be dropped too or the
        // loop would not advance.
        pa_stream_drop(s);
    }
}

void PulseCaptureStream::Deliver(const uint8_t* bytes, size_t n) {
    m_samples.clear();
    m_samples.reserve(n / 2 + 1);
    size_t at = 0;
    // Joins the byte kept from the last fragment to the first new one. After 5 bytes, two samples
    // are delivered and one byte is kept; 3 more bytes then give two samples and leave nothing
    // over.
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
