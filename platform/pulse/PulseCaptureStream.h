#pragma once
// Recording of signed 16-bit mono samples from one PulseAudio source, in fragments of about 20 ms.

#include "common/audio/PcmStream.h"
#include "platform/pulse/PulseConnection.h"

#include <vector>

namespace pulse {

class PulseCaptureStream : public audio::IPcmCaptureStream {
public:
    PulseCaptureStream() = default;
    ~PulseCaptureStream() override;

    int open(const std::string& source, int sampleRate, audio::IPcmCaptureSink* sink) override;
    int start() override;
    int stop() override;
    void close() override;

private:
    static void OnRead(pa_stream* s, size_t nbytes, void* userdata);
    static void OnSignal(pa_stream* s, void* userdata);
    static void OnSuccess(pa_stream* s, int success, void* userdata);
    int cork(int corked);
    void deliver(const uint8_t* bytes, size_t n); // loop thread

    PulseConnection m_connection;
    pa_stream* m_stream = nullptr;
    audio::IPcmCaptureSink* m_sink = nullptr;
    std::vector<int16_t> m_samples;
    int m_carry = -1; // a byte left over from an odd-sized fragment
};

} // namespace pulse
