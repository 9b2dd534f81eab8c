#pragma once
// A raw capture stream from a waveIn recording device (the microphone, a line input, or a "stereo mix" where the
// driver offers one): 16-bit mono at the asked rate, in buffers of 40 ms that a thread of the stream hands to the
// sink as the device fills them.

#include "common/audio/PcmStream.h"

#include <windows.h>

#include <atomic>
#include <mmsystem.h>
#include <thread>
#include <vector>

namespace win32 {

class WaveInCaptureStream final : public audio::PcmCaptureStream {
public:
    WaveInCaptureStream() = default;
    ~WaveInCaptureStream() override;
    WaveInCaptureStream(const WaveInCaptureStream&) = delete;
    WaveInCaptureStream& operator=(const WaveInCaptureStream&) = delete;

    // source: a device number as WaveInSourceLister lists it ("wavein:N"), empty for the system's default.
    int Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) override;
    int Start() override;
    int Stop() override;
    void Close() override;

private:
    void Deliver();

    static constexpr int kBuffers = 8;
    HWAVEIN m_device = nullptr;
    HANDLE m_filled = nullptr;
    audio::PcmCaptureSink* m_sink = nullptr;
    std::vector<std::vector<int16_t>> m_samples;
    std::vector<WAVEHDR> m_headers;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

} // namespace win32
