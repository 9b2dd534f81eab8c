#pragma once
// What the decode thread needs of a channel's screen decoder: decode one SCV2 frame into the channel's picture.
// The decoder keeps state between calls (delta frames build on the frames before them), so one decoder serves one
// channel and is called by one thread at a time.

#include <cstdint>
#include <memory>

class CTPImage;

class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    // Nonzero on success: the picture then holds the frame (sized to it). 0 on any failure; the picture keeps what
    // the decoder left in it.
    virtual int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) = 0;
    // True when the last Decode failed because the frame would take the decoder past its memory budget: the
    // stream cannot go on, and the channel is closed.
    virtual bool OverMemoryBudget() const { return false; }
};
