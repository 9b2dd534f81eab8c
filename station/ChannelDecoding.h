#pragma once
// What a channel's frames are decoded with: its screen decoder and its two pictures, shared by the channel and
// the decode thread that works on it, so that a channel purged during a decode is freed only once that decode is
// done. One decode thread at a time claims it; the frames of a channel are therefore decoded one after the other,
// in arrival order.

#include "station/ChannelPictures.h"
#include "station/DecodeCostBudget.h"
#include "station/FrameDecoder.h"
#include "station/FreedMemoryReturn.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct ChannelDecoding {
    // First, so it goes last: once the decoder and the pictures are freed, the memory goes back to the system.
    struct ReturnMemoryWhenGone {
        ~ReturnMemoryWhenGone() { FreedMemoryReturn::Station().Request(); }
    } returnMemory;
    std::unique_ptr<FrameDecoder> decoder;
    ChannelPictures pictures;
    std::atomic<int> claimed{0};
    // Set by a decode thread when a frame would take the decoder past its memory budget: nothing after it can
    // decode, and the main thread's next pump closes the channel.
    std::atomic<int> overMemoryBudget{0};
    // The decode time this channel may take against what it sends; the decode threads charge it and pass a
    // throttled channel by, the channel holds back its acknowledgements meanwhile.
    DecodeCostBudget cost;
    // Frames that failed to decode since the last one that decoded: a stream of frames that never decode shows
    // nothing, and must not hold a place by streaming (StationChannel::kMaxFailedFramesInRow).
    std::atomic<int> failedInRow{0};
    // Counters for the station's statistics.
    std::atomic<uint64_t> decodedFrames{0};
    std::atomic<uint64_t> failedFrames{0};
    std::atomic<uint64_t> decodeMicroseconds{0};

    bool TryClaim() {
        int expected = 0;
        return claimed.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    void Release() { claimed.store(0, std::memory_order_release); }
};
