#pragma once
// The screen encoder as the capture thread uses it, behind an interface so the thread's frame rules can be tested
// with an encoder that produces frames of chosen sizes or fails on purpose. ScreenFrameEncoder is the real one.

#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"

#include <cstddef>
#include <cstdint>

class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    virtual int Prepare() = 0;
    virtual void SetParameters(const scv2::EncoderParameters& parameters) = 0;
    virtual void SetChangeMap(const uint8_t* map, size_t rows) = 0;
    // Nonzero with the frame in out (owned by the caller); 0 with out empty.
    virtual int Encode(CTPImage& picture, scv2::EncodedFrame& out) = 0;
    virtual void Reset() = 0;
};

class ScreenFrameEncoder final : public FrameEncoder {
public:
    int Prepare() override { return m_encoder.Prepare(); }
    void SetParameters(const scv2::EncoderParameters& parameters) override { m_encoder.SetParameters(parameters); }
    void SetChangeMap(const uint8_t* map, size_t rows) override { m_encoder.SetChangeMap(map, rows); }
    int Encode(CTPImage& picture, scv2::EncodedFrame& out) override { return m_encoder.Encode(picture, out); }
    void Reset() override { m_encoder.Reset(); }

private:
    scv2::ScreenEncoder m_encoder;
};
