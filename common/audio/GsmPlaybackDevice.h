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

class GsmPlaybackDevice : public IAudioPlaybackDevice, private IPcmPlaybackSource {
public:
    explicit GsmPlaybackDevice(std::unique_ptr<IPcmPlaybackStream> stream);
    ~GsmPlaybackDevice() override;

    int open(int sampleRate, IAudioPlaybackSink* sink) override;
    bool isOpen() const override;
    int write(AudioBuffer* buffer) override;
    int pause() override;
    int reset() override;
    void close() override;

private:
    size_t readPcm(int16_t* out, size_t maxSamples) override;
    bool frontHasBlock() const;   // m_mutex held
    void giveBackFront();         // m_mutex held
    void notificationLoop();

    std::unique_ptr<IPcmPlaybackStream> m_stream;
    mutable std::mutex m_mutex;
    bool m_open = false;
    IAudioPlaybackSink* m_sink = nullptr;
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
