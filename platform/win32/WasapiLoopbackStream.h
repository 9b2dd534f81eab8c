#pragma once
// "What the PC plays": a raw capture stream from WASAPI loopback on the default playback device, the mixer's
// format (float or 16-bit, any channels and rate) turned into 16-bit mono at the asked rate by audio::PcmMixdown.
// All COM calls run on the stream's own thread, which opens the device at Open (reporting whether it could) and
// delivers packets to the sink between Start and Stop.

#include "common/audio/PcmStream.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace win32 {

class WasapiLoopbackStream final : public audio::PcmCaptureStream {
public:
    // The source name that chooses this stream.
    static constexpr const char* kSourceName = "wasapi:loopback";

    WasapiLoopbackStream() = default;
    ~WasapiLoopbackStream() override;
    WasapiLoopbackStream(const WasapiLoopbackStream&) = delete;
    WasapiLoopbackStream& operator=(const WasapiLoopbackStream&) = delete;

    int Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) override;
    int Start() override;
    int Stop() override;
    void Close() override;

private:
    void Run(int sampleRate);

    audio::PcmCaptureSink* m_sink = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    int m_openResult = -1; // -1 while the thread opens the device, then 0 or 1
    std::atomic<bool> m_delivering{false};
    std::atomic<bool> m_quit{false};
};

} // namespace win32
