#pragma once
// A GSM 06.10 playback device over a raw output stream: the stream pulls samples, the device decodes the queued
// buffers block by block, and a buffer is given back as soon as its last sample went to the stream. The
// notifications go out on a thread of the device's own, so the listener may queue the next buffer from there
// while the stream's thread never waits on the listener's lock.

#include "common/audio/AudioDevice.h"
#include "common/audio/GsmCodec.h"
#include "common/audio/PcmStream.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace audio {

class GsmPlaybackDevice : public AudioPlaybackDevice, private PcmPlaybackSource {
public:
    explicit GsmPlaybackDevice(std::unique_ptr<PcmPlaybackStream> stream);
    ~GsmPlaybackDevice() override;

    int Open(int sampleRate, AudioPlaybackSink* sink) override;
    bool IsOpen() const override;
    int Write(AudioBuffer* buffer) override;
    int Pause() override;
    int Reset() override;
    void Close() override;

private:
    size_t ReadPcm(int16_t* out, size_t maxSamples) override;
    bool FrontHasBlock() const; // m_mutex held
    void GiveBackFront();       // m_mutex held
    void NotificationLoop();

    std::unique_ptr<PcmPlaybackStream> m_stream;
    mutable std::mutex m_mutex;
    bool m_open = false;
    AudioPlaybackSink* m_sink = nullptr;
    std::deque<AudioBuffer*> m_queue;
    size_t m_readOffset = 0; // next block of the front buffer
    GsmDecoder m_decoder;
    int16_t m_pcm[kGsmSamplesPerBlock] = {};
    size_t m_pcmPos = 0, m_pcmLen = 0;

    // Notification thread: buffers given back, in order.
    std::mutex m_notifyMutex;
    std::condition_variable m_notifyCv;
    std::deque<AudioBuffer*> m_notifyQueue;
    bool m_notifyStop = false;
    std::thread m_notifyThread;
};

} // namespace audio
