#pragma once
// Sound devices without sound: they keep the buffers handed to them and let a test finish them one by one, so
// the players' and the capture thread's buffer rules can be checked exactly.

#include "common/audio/AudioBlockQueue.h"
#include "common/audio/AudioDevice.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class FakePlaybackDevice : public audio::AudioPlaybackDevice {
public:
    int Open(int sampleRate, audio::AudioPlaybackSink* sink) override;
    bool IsOpen() const override { return m_open; }
    int Write(audio::AudioBuffer* buffer) override;
    int Pause() override;
    int Reset() override;
    void Close() override;

    // Plays the oldest held buffer to its end: done flag, then the notification. False when none is held.
    bool finishOldest();

    bool failOpen = false;
    bool failWrite = false;
    int openCount = 0;
    int lastRate = 0;
    int pauseCount = 0;
    int resetCount = 0;
    std::deque<audio::AudioBuffer*> held;     // oldest first
    std::vector<std::vector<uint8_t>> played; // contents of every finished buffer, in order
    size_t writes = 0;

private:
    bool m_open = false;
    audio::AudioPlaybackSink* m_sink = nullptr;
};

class FakeRecordingDevice : public audio::AudioRecordingDevice {
public:
    int Open(const std::string& source, int sampleRate, audio::AudioRecordingSink* sink) override;
    int AddBuffer(audio::AudioBuffer* buffer) override;
    int Start() override;
    int Stop() override;
    int Reset() override;
    void Close() override { m_open = false; }

    // Fills the oldest queued buffer completely (each byte = fillByte) and reports it full. False when none.
    bool fillOldest(uint8_t fillByte);
    size_t queuedCount() const;

    bool failOpen = false;
    bool failStart = false;
    int failAddAfter = -1; // refuse the nth and later AddBuffer calls when >= 0
    int opens = 0, starts = 0, stops = 0, resets = 0, adds = 0;
    int lastRate = 0;
    std::string lastSource;
    bool recording = false;

private:
    mutable std::mutex m_mutex;
    bool m_open = false;
    audio::AudioRecordingSink* m_sink = nullptr;
    std::deque<audio::AudioBuffer*> m_queue;
};

// The channel's audio queue, alone.
class FakeAudioQueue : public audio::AudioBlockQueue {
public:
    void push(uint32_t type, std::vector<uint8_t> payload);
    size_t AudioBlockCount() override;
    uint32_t OldestAudioBlockType() override;
    bool TakeOldestAudioBlock(audio::QueuedAudioBlock& out) override;

    std::deque<audio::QueuedAudioBlock> blocks;
    std::mutex mutex;
};

} // namespace testsupport
