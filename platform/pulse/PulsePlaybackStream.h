#pragma once
// Playback of signed 16-bit mono samples to PulseAudio, pulled from the source as the server asks for them and
// topped up every 10 ms, about 100 ms ahead of the speaker. A source that has nothing lets the stream run dry:
// the server plays silence and resumes once it has sound again.

#include "common/audio/PcmStream.h"
#include "platform/pulse/PulseConnection.h"

#include <string>
#include <vector>

namespace pulse {

class PulsePlaybackStream : public audio::PcmPlaybackStream {
public:
    // sinkName empty: the system's default output.
    explicit PulsePlaybackStream(std::string sinkName = {}) : m_sinkName(std::move(sinkName)) {}
    ~PulsePlaybackStream() override;

    int Open(int sampleRate, audio::PcmPlaybackSource* source) override;
    int Pause() override;
    int Resume() override;
    int Flush() override;
    void Close() override;

private:
    static void OnWrite(pa_stream* s, size_t nbytes, void* userdata);
    static void OnTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* userdata);
    void TopUp(); // loop thread, loop lock held

    std::string m_sinkName;
    PulseConnection m_connection;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_timer = nullptr;
    audio::PcmPlaybackSource* m_source = nullptr;
    std::vector<int16_t> m_scratch;
};

} // namespace pulse
