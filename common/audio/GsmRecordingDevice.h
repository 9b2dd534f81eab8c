#pragma once
// A GSM 06.10 recording device over a raw capture stream: codes every 320 samples into one 65-byte block at the
// end of the oldest queued buffer and gives the buffer back once no further block fits. Sound that arrives while
// no buffer is queued is lost, as with any recording device that runs dry.

#include "common/audio/AudioDevice.h"
#include "common/audio/GsmCodec.h"
#include "common/audio/PcmStream.h"

#include <deque>
#include <memory>
#include <mutex>

namespace audio {

class GsmRecordingDevice : public AudioRecordingDevice, private PcmCaptureSink {
public:
    explicit GsmRecordingDevice(std::unique_ptr<PcmCaptureStream> stream);
    ~GsmRecordingDevice() override;

    int Open(const std::string& source, int sampleRate, AudioRecordingSink* sink) override;
    // Refuses buffers that cannot hold one block or are larger than the data area.
    int AddBuffer(AudioBuffer* buffer) override;
    int Start() override;
    int Stop() override;
    int Reset() override;
    void Close() override;

    // Blocks lost because no buffer was queued (for tests and diagnostics).
    size_t DroppedBlocks() const;

private:
    void OnPcmCaptured(const int16_t* samples, size_t count) override;
    void GiveBackFront(); // m_mutex held

    std::unique_ptr<PcmCaptureStream> m_stream;
    mutable std::mutex m_mutex;
    AudioRecordingSink* m_sink = nullptr;
    bool m_open = false;
    bool m_recording = false;
    std::deque<AudioBuffer*> m_queue;
    GsmEncoder m_encoder;
    int16_t m_frame[kGsmSamplesPerBlock] = {};
    size_t m_frameFill = 0;
    size_t m_dropped = 0;
};

} // namespace audio
