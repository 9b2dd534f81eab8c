#pragma once
// The station channel's audio queue as the audio player sees it. Each call takes the channel's queue lock for its
// own duration only, so the player never holds its lock and the queue lock together.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

struct QueuedAudioBlock {
    uint32_t type = 0;      // message type: 1 (8000 samples/s) or 2 (22050 samples/s)
    uint32_t byteCount = 0; // the message header's value
    std::vector<uint8_t> payload;
};

class AudioBlockQueue {
public:
    virtual size_t AudioBlockCount() = 0;
    // Type of the oldest queued block, 0 when the queue is empty.
    virtual uint32_t OldestAudioBlockType() = 0;
    // Moves the oldest block out of the queue; false when it is empty.
    virtual bool TakeOldestAudioBlock(QueuedAudioBlock& out) = 0;

protected:
    ~AudioBlockQueue() = default;
};

} // namespace audio
