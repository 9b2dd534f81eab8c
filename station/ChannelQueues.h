#pragma once
// The two queues of a station channel, both guarded by the channel's queue lock:
//  - the frame queue, filled by dispatch on the main thread and drained by the decode thread, oldest first;
//  - the audio queue, filled by dispatch and drained by the channel's audio player on the main thread, oldest
//    first.
//
// Bounds (an honest presenter stays far below both):
//  - the frame queue holds at most kFrameQueueByteLimit payload bytes; AppendFrame refuses the frame that would pass
//    it and the caller closes the channel. The acknowledgement window lets a presenter have at most 12 frames of
//    under 700000 bytes in flight, about 8 MB.
//  - the frame queue also holds at most kFrameQueueEntryLimit frames, whatever their size: a flood of empty frames
//    costs the station an entry each and would otherwise pass the byte limit only after millions of them. An
//    honest presenter's queue is as long as the decode backlog, a few frames.
//  - the audio queue keeps the newest kAudioQueueBlockLimit blocks; an older one is dropped to make room. A playing
//    channel's queue is emptied every channel timer tick, so only channels whose sound is not played reach the bound.
//
// Lock order: the list lock may be held while the queue lock is taken; never the queue lock and a message lock (or
// the audio player's lock) together. No method here calls out while holding the lock.

#include "common/audio/AudioBlockQueue.h"
#include "station/QueuedMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class ChannelQueues : public audio::AudioBlockQueue {
public:
    static constexpr size_t kFrameQueueByteLimit = size_t(64) << 20;
    static constexpr size_t kFrameQueueEntryLimit = 1024;
    static constexpr size_t kAudioQueueBlockLimit = 32;

    // False, with the queue unchanged and the entry released, when the frame would pass the byte or entry limit.
    bool AppendFrame(QueuedMessage entry);
    void AppendAudio(QueuedMessage entry);

    // Takes the oldest frame out of the queue into *out; false when the queue is empty.
    bool TakeFrame(QueuedMessage* out);
    // Takes the oldest audio block out of the queue into *out; false when the queue is empty.
    bool TakeAudio(QueuedMessage* out);
    // Type of the oldest audio block, 0 when there is none.
    uint32_t FrontAudioType() const;

    size_t FrameCount() const;
    size_t FrameBytes() const;
    size_t AudioCount() const;

    // Releases every queued payload of both queues.
    void Clear();

    // The audio queue as the channel's audio player reads it.
    size_t AudioBlockCount() override { return AudioCount(); }
    uint32_t OldestAudioBlockType() override { return FrontAudioType(); }
    bool TakeOldestAudioBlock(audio::QueuedAudioBlock& out) override;

private:
    mutable std::mutex m_lock; // the queue lock
    std::deque<QueuedMessage> m_frames;
    std::deque<QueuedMessage> m_audio;
    size_t m_frameBytes = 0;
};
