/*
 * Plays 16-bit mono samples by pulling them from a source. Open connects the stream, waits until
 * it is ready and then starts a repeating timer. The server's write requests and the timer both
 * end in topUp, which fills the free room with what the source can give. ReadPcm therefore runs on
 * the loop thread, and the source must stay alive until Close returns.
 */
#include "platform/pulse/PulsePlaybackStream.h"

#include <pulse/rtclock.h>

namespace pulse {

namespace {
constexpr int kTargetLatencyMs = 100;
// The server does not repeat a request that went unanswered, so a source that was empty at that
// moment is asked again by the timer.
constexpr pa_usec_t kTopUpPeriodUs = 10000;
constexpr int kReadyTimeoutMs = 3000;
} // namespace

PulsePlaybackStream::~PulsePlaybackStream() { Close(); }

int PulsePlaybackStream::Open(int sampleRate, audio::PcmPlaybackSource* source) {
    Close();
    if (!source || !m_connection.connect("Orvane playback"))
        return 0;
    m_source = source;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(sampleRate), 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // Two bytes a sample: at 8000 Hz this is 8000 * 2 * 100 / 1000 = 1600 bytes, or 800 samples.
    attr.tlength = static_cast<uint32_t>(sampleRate * 2 * kTargetLatencyMs / 1000);
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    bool connecting = false;
    {
        PulseConnection::Lock lock(m_connection);
        m_stream = pa_stream_new(m_connection.context(), "Presenter sound", &spec, nullptr);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, OnWrite, this);
            pa_stream_set_state_callback(m_stream, OnSignal, this);
            connecting = pa_stream_connect_playback(m_stream, m_sinkName.empty() ? nullptr : m_sinkName.c_str(),
                                                    &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
        }
    }
    // Close() stops the loop thread, so it runs with the loop lock released.
    if (!connecting) {
        Close();
        return 0;
    }
    if (m_connection.waitForReady(m_stream, kReadyTimeoutMs)) {
        // The timer is added to a loop that is already running, which needs the lock.
        PulseConnection::Lock lock(m_connection);
        m_timer = pa_context_rttime_new(m_connection.context(), pa_rtclock_now() + kTopUpPeriodUs, OnTimer, this);
        return 1;
    }
    Close();
    return 0;
}

int PulsePlaybackStream::cork(int corked) {
    if (!m_stream)
        return 0;
    PulseConnection::Lock lock(m_connection);
    return m_connection.waitFor(pa_stream_cork(m_stream, corked, OnSuccess, this)) ? 1 : 0;
}

int PulsePlaybackStream::Pause() { return cork(1); }

int PulsePlaybackStream::Resume() { return cork(0); }

int PulsePlaybackStream::Flush() {
    if (!m_stream)
        return 0;
    PulseConnection::Lock lock(m_connection);
    // Flushing drops the sound that is buffered but not yet played; the stream stays open and
    // takes new samples.
    return m_connection.waitFor(pa_stream_flush(m_stream, OnSuccess, this)) ? 1 : 0;
}

void PulsePlaybackStream::Close() {
    if (m_stream) {
        PulseConnection::Lock lock(m_connection);
        if (m_timer) {
            // The timer belongs to the loop, so it is freed while the loop still exists and before
            // the stream it feeds is released.
            pa_threaded_mainloop_get_api(m_connection.mainloop())->time_free(m_timer);
            m_timer = nullptr;
        }
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_connection.disconnect();
    m_source = nullptr;
}

void PulsePlaybackStream::topUp() {
    // The timer keeps ticking after the server has ended the stream, so the state is checked on
    // each call.
    if (!m_stream || !m_source || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    const size_t writable = pa_stream_writable_size(m_stream);
    // PulseAudio reports an error as -1 cast to size_t, and less than 2 bytes cannot hold a
    // sample.
    if (writable == static_cast<size_t>(-1) || writable < 2)
        return;
    m_scratch.resize(writable / 2);
    const size_t got = m_source->ReadPcm(m_scratch.data(), m_scratch.size());
    // The source counts samples and PulseAudio counts bytes, so 300 samples are written as 600
    // bytes. With no free callback given, PulseAudio copies the data, and m_scratch can be reused
    // at once.
    if (got > 0)
        pa_stream_write(m_stream, m_scratch.data(), got * 2, nullptr, 0, PA_SEEK_RELATIVE);
}

void PulsePlaybackStream::OnWrite(pa_stream*, size_t, void* userdata) {
    static_cast<PulsePlaybackStream*>(userdata)->topUp();
}

void PulsePlaybackStream::OnTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    self->topUp();
    // A time event fires once, so it is set again here. Counting from now means that a late tick
    // delays the next one and does not cause a burst.
    pa_context_rttime_restart(self->m_connection.context(), e, pa_rtclock_now() + kTopUpPeriodUs);
}

void PulsePlaybackStream::OnSignal(pa_stream*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<PulsePlaybackStream*>(userdata)->m_connection.mainloop(), 0);
}

void PulsePlaybackStream::OnSuccess(pa_stream*, int, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<PulsePlaybackStream*>(userdata)->m_connection.mainloop(), 0);
}

} // namespace pulse
