#pragma once
// What the decode thread needs of a channel's screen decoder: decode one SCV2 frame into the channel's picture.
// The decoder keeps state between calls (delta frames build on the frames before them), so one decoder serves one
// channel and is called by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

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
    // True once after a failure that only a key frame mends, for a stream whose sender makes key frames when asked
    // (a browser's). Any thread.
    virtual bool TakeKeyFrameWanted() { return false; }

    // A video region message (common/codec/VideoRegionMessage.h), which comes before the frame it is drawn over:
    // a decoder that draws regions takes it and draws it with that frame. Nonzero when the picture was drawn into
    // now (and is to be published); *changedRows as for DecodeKept. A decoder without regions ignores it.
    virtual int DecodeRegion(uint32_t type, const uint8_t* payload, uint32_t length, CTPImage& picture,
                             const std::vector<uint8_t>** changedRows) {
        (void)type, (void)payload, (void)length, (void)picture;
        *changedRows = nullptr;
        return 0;
    }

    // The same for a picture that, when `pictureHoldsLastFrame`, holds exactly what the previous call left, so
    // blocks the frame leaves unchanged need no work. *changedRows is set to the block rows (16 pixel rows each)
    // the call wrote into, or to null when that is not known (then every row counts as written).
    virtual int DecodeKept(const uint8_t* frame, uint32_t length, CTPImage& picture, bool pictureHoldsLastFrame,
                           const std::vector<uint8_t>** changedRows) {
        (void)pictureHoldsLastFrame;
        *changedRows = nullptr;
        return Decode(frame, length, picture);
    }
};
