#pragma once
// The audio player of one station channel: feeds that channel's audio blocks to the sound device, two buffers at a
// time. Playback starts once more than 4 blocks are held, so a late block does not starve the device at once; a
// backlog of more than 16 buffers throws the 12 oldest away to catch up. Only the channel in the first slot is fed.
//
// Threads: FeedTick, StartPlayback, Stop and Close run on the station's main thread; OnBufferDone arrives on the
// device's notification thread. The player lock guards the buffer list and the two flags; the channel's queue
// lock (inside AudioBlockQueue) is never taken while the player lock is held.

#include "common/audio/AudioBlockQueue.h"
#include "common/audio/AudioDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace audio {

class AudioPlayer final : private AudioPlaybackSink {
public:
    static constexpr size_t kStartThreshold = 4;  // playback waits until more than this many buffers are held
    static constexpr size_t kBacklogLimit = 16;   // more than this many held: drop old sound
    static constexpr size_t kBacklogDrop = 12;    // how many of the oldest free buffers a backlog drops
    static constexpr size_t kBuffersAtDevice = 2; // handed over at once when playback (re)starts
    // The channel drops an arriving block while the player holds this many buffers or more.
    static constexpr size_t kChannelDropLimit = 10;

    // device may be null (no sound output on this machine): playback then never starts.
    AudioPlayer(AudioBlockQueue& owner, std::unique_ptr<AudioPlaybackDevice> device);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // The display tick's audio feed for the channel in slot 0: feed while open, otherwise start once the queue
    // holds more than 4 blocks.
    void FeedTick();
    int IsOpen() const;
    // Opens the device at the rate of the oldest queued block and feeds the queue. 1 or 0 (device missing or
    // refused; the next tick tries again).
    int StartPlayback();
    // Moves the oldest queued block into a playback buffer. 1 when one was moved.
    int FeedOneBlock();
    // Copies one audio block into a new buffer at the end of the list. Blocks that do not fit a buffer (more than
    // 780 bytes) are dropped: no presenter sends them.
    void AddBuffer(const uint8_t* bytes, size_t count);
    void Stop();
    // Stops, closes the device and releases every buffer. Not to be called with a lock OnBufferDone takes.
    void Close();
    // The number of buffers held, for the channel's drop rule.
    int HeldBufferCount() const;

    int Playing() const { return m_playing.load(); }
    int StartPending() const { return m_startPending.load(); }
    // How many held buffers are with the device now (for tests and diagnostics).
    int BuffersAtDevice() const;

private:
    void OnBufferDone(AudioBuffer* buffer) override;
    bool HandToDevice(AudioBuffer& buffer); // player lock held
    void ReleaseAllBuffers();               // player lock held

    AudioBlockQueue& m_owner;
    std::unique_ptr<AudioPlaybackDevice> m_device;
    mutable std::mutex m_lock;
    std::atomic<int> m_playing{0};
    std::atomic<int> m_startPending{0};
    std::vector<std::unique_ptr<AudioBuffer>> m_buffers; // oldest first
};

} // namespace audio
