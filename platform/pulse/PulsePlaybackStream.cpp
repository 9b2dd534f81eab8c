/*
 * Feeds a PulseAudio playback stream with samples pulled from a source on the loop's own thread.
 * Open connects, hooks the write callback, waits for the stream to become ready and only then
 * starts the timer; both callbacks end in TopUp, which offers the source all the room the server
 * reports. The stream and timer are shared with the loop thread and are torn down under its lock.
 * The source pointer is set before the stream exists and cleared after the loop has stopped.
 */
#include "platform/pulse/PulsePlaybackStream.h"

#include <pulse/rtclock.h>

namespace pulse {

namespace {
constexpr int kTargetLatencyMs = 100;
constexpr pa_usec_t kTopUpPeriodUs = 10000;
} // namespace

PulsePlaybackStream::~PulsePlaybackStream() {
    Close();
}

int PulsePlaybackStream::Open(int sampleRate, audio::PcmPlaybackSource* source) {
    Close();
    if (!source || !m_connection.Connect("Orvane playback"))
        return 0;
    m_source = source;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // Bytes, at two per sample: 48000 Hz gives 48000 * 2 * 100 / 1000 = 9600 bytes, or 4800
    // samples. The fields set to -1 leave the choice to the server.
    attr.tlength = static_cast<uint32_t>(sampleRate * 2 * kTargetLatencyMs / 1000);
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    bool connecting = false;
    {
        PulseConnection::Lock lock(m_connection);
        m_stream = m_connection.NewStream("Presenter sound", sampleRate);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, OnWrite, this);
            connecting = pa_stream_connect_playback(m_stream, m_sinkName.empty() ? nullptr : m_sinkName.c_str(), &attr,
                                                    PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
        }
    }
    // Close() stops the loop thread, so it runs with the loop lock released.
    if (!connecting || !m_connection.WaitForReady(m_stream)) {
        Close();
        return 0;
    }
    PulseConnection::Lock lock(m_connection);
    m_timer = pa_context_rttime_new(m_connection.Context(), pa_rtclock_now() + kTopUpPeriodUs, OnTimer, this);
    return 1;
}

int PulsePlaybackStream::Pause() {
    return m_connection.Cork(m_stream, true) ? 1 : 0;
}

int PulsePlaybackStream::Resume() {
    return m_connection.Cork(m_stream, false) ? 1 : 0;
}

int PulsePlaybackStream::Flush() {
    return m_connection.Flush(m_stream) ? 1 : 0;
}

void PulsePlaybackStream::Close() {
    if (m_stream) {
        PulseConnection::Lock lock(m_connection);
        // The timer goes first and under the same lock, so OnTimer cannot run against a released
        // stream.
        if (m_timer) {
            pa_threaded_mainloop_get_api(m_connection.Mainloop())->time_free(m_timer);
            m_timer = nullptr;
        }
        m_connection.ReleaseStream(m_stream);
    }
    // The lock's scope has ended here: stopping the loop waits for its thread, which may itself
    // need the lock to finish.
    m_connection.Disconnect();
    m_source = nullptr;
}

void PulsePlaybackStream::TopUp() {
    if (!m_stream || !m_source || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    const size_t writable = pa_stream_writable_size(m_stream);
    // The size is (size_t)-1 on error, and less than 2 bytes cannot hold a sample.
    if (writable == static_cast<size_t>(-1) || writable < 2)
        return;
    m_scratch.resize(writable / 2);
    const size_t got = m_source->ReadPcm(m_scratch.data(), m_scratch.size());
    if (got > 0)
        pa_stream_write(m_stream, m_scratch.data(), got * 2, nullptr, 0, PA_SEEK_RELATIVE);
}

void PulsePlaybackStream::OnWrite(pa_stream*, size_t, void* userdata) {
    static_cast<PulsePlaybackStream*>(userdata)->TopUp();
}

void PulsePlaybackStream::OnTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    self->TopUp();
    // A time event fires once, so it is re-armed on each run. The period counts from now, so a
    // late run is not followed by a burst of catch-up calls.
    pa_context_rttime_restart(self->m_connection.Context(), e, pa_rtclock_now() + kTopUpPeriodUs);
}

} // namespace pulse
