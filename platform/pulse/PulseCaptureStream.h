#pragma once
// Recording of signed 16-bit mono samples from one PulseAudio source, in fragments of about 20 ms.

#include "common/audio/PcmStream.h"
#include "platform/pulse/PulseConnection.h"

#include <vector>

namespace pulse {

class PulseCaptureStream : public audio::PcmCaptureStream {
public:
    PulseCaptureStream() = default;
    ~PulseCaptureStream() override;

    int Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) override;
    int Start() override;
    int Stop() override;
    void Close() override;

private:
    static void OnRead(pa_stream* s, size_t nbytes, void* userdata);
    void Deliver(const uint8_t* bytes, size_t n); // loop thread

    PulseConnection m_connection;
    pa_stream* m_stream = nullptr;
    audio::PcmCaptureSink* m_sink = nullptr;
    std::vector<int16_t> m_samples;
    int m_carry = -1; // a byte left over from an odd-sized fragment
};

} // namespace pulse
