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

class FakePlaybackDevice : public audio::IAudioPlaybackDevice {
public:
    int open(int sampleRate, audio::IAudioPlaybackSink* sink) override;
    bool isOpen() const override { return m_open; }
    int write(audio::AudioBuffer* buffer) override;
    int pause() override;
    int reset() override;
    void close() override;

    // Plays the oldest held buffer to its end: done flag, then the notification. False when none is held.
    bool finishOldest();

    bool failOpen = false;
    bool failWrite = false;
    int openCount = 0;
    int lastRate = 0;
    int pauseCount = 0;
    int resetCount = 0;
    std::deque<audio::AudioBuffer*> held;         // oldest first
    std::vector<std::vector<uint8_t>> played;     // contents of every finished buffer, in order
    size_t writes = 0;

private:
    bool m_open = false;
    audio::IAudioPlaybackSink* m_sink = nullptr;
};

class FakeRecordingDevice : public audio::IAudioRecordingDevice {
public:
    int open(const std::string& source, int sampleRate, audio::IAudioRecordingSink* sink) override;
    int addBuffer(audio::AudioBuffer* buffer) override;
    int start() override;
    int stop() override;
    int reset() override;
    void close() override { m_open = false; }

    // Fills the oldest queued buffer completely (each byte = fillByte) and reports it full. False when none.
    bool fillOldest(uint8_t fillByte);
    size_t queuedCount() const;

    bool failOpen = false;
    bool failStart = false;
    int failAddAfter = -1; // refuse the nth and later addBuffer calls when >= 0
    int opens = 0, starts = 0, stops = 0, resets = 0, adds = 0;
    int lastRate = 0;
    std::string lastSource;
    bool recording = false;

private:
    mutable std::mutex m_mutex;
    bool m_open = false;
    audio::IAudioRecordingSink* m_sink = nullptr;
    std::deque<audio::AudioBuffer*> m_queue;
};

// The channel's audio queue, alone.
class FakeAudioQueue : public audio::IAudioBlockQueue {
public:
    void push(uint32_t type, std::vector<uint8_t> payload);
    size_t audioBlockCount() override;
    uint32_t oldestAudioBlockType() override;
    bool takeOldestAudioBlock(audio::QueuedAudioBlock& out) override;

    std::deque<audio::QueuedAudioBlock> blocks;
    std::mutex mutex;
};

} // namespace testsupport
