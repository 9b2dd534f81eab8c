#pragma once
// The decoder every station channel uses: the SCV2 screen decoder behind the decode thread's FrameDecoder
// interface.

#include "common/codec/ScreenDecoder.h"
#include "station/FrameDecoder.h"

class ScreenFrameDecoder : public FrameDecoder {
public:
    int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) override {
        return m_decoder.decode(frame, length, picture);
    }

private:
    ScreenDecoder m_decoder;
};
