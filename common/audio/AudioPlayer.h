#pragma once
// The audio player of one station channel: feeds that channel's audio blocks to the sound device, two buffers at a
// time. Playback starts once more than 4 blocks are held, so a late block does not starve the device at once; a
// backlog of more than 16 buffers throws the 12 oldest away to catch up. Only the channel in the first slot is fed.
//
// Threads: feedTick, startPlayback, stop and close run on the station's main thread; onBufferDone arrives on the
// device's notification thread. The player lock guards the buffer list and the two flags; the channel's queue
// lock (inside IAudioBlockQueue) is never taken while the player lock is held.

#include "common/audio/AudioBlockQueue.h"
#include "common/audio/AudioDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace audio {

class AudioPlayer final : private IAudioPlaybackSink {
public:
    static constexpr size_t kStartThreshold = 4;  // playback waits until more than this many buffers are held
    static constexpr size_t kBacklogLimit = 16;   // more than this many held: drop old sound
    static constexpr size_t kBacklogDrop = 12;    // how many of the oldest free buffers a backlog drops
    static constexpr size_t kBuffersAtDevice = 2; // handed over at once when playback (re)starts
    // The channel drops an arriving block while the player holds this many buffers or more.
    static constexpr size_t kChannelDropLimit = 10;

    // device may be null (no sound output on this machine): playback then never starts.
    AudioPlayer(IAudioBlockQueue& owner, std::unique_ptr<IAudioPlaybackDevice> device);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // The display tick's audio feed for the channel in slot 0: feed while open, otherwise start once the queue
    // holds more than 4 blocks.
    void feedTick();
    int isOpen() const;
    // Opens the device at the rate of the oldest queued block and feeds the queue. 1 or 0 (device missing or
    // refused; the next tick tries again).
    int startPlayback();
    // Moves the oldest queued block into a playback buffer. 1 when one was moved.
    int feedOneBlock();
    // Copies one audio block into a new buffer at the end of the list. Blocks that do not fit a buffer (more than
    // 780 bytes) are dropped: no presenter sends them.
    void addBuffer(const uint8_t* bytes, size_t count);
    void stop();
    // Stops, closes the device and releases every buffer. Not to be called with a lock onBufferDone takes.
    void close();
    // The number of buffers held, for the channel's drop rule.
    int heldBufferCount() const;

    int playing() const { return m_playing.load(); }
    int startPending() const { return m_startPending.load(); }
    // How many held buffers are with the device now (for tests and diagnostics).
    int buffersAtDevice() const;

private:
    void onBufferDone(AudioBuffer* buffer) override;
    bool handToDevice(AudioBuffer& buffer); // player lock held
    void releaseAllBuffers();               // player lock held

    IAudioBlockQueue& m_owner;
    std::unique_ptr<IAudioPlaybackDevice> m_device;
    mutable std::mutex m_lock;
    std::atomic<int> m_playing{0};
    std::atomic<int> m_startPending{0};
    std::vector<std::unique_ptr<AudioBuffer>> m_buffers; // oldest first
};

} // namespace audio
