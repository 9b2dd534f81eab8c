#pragma once
// Which frame decoder a channel gets: one entry per codec the station can decode. The codec itself is settled by
// the capability exchange (wire::ChooseFrameCodec); the station offers in its hello exactly the codecs this can
// make a decoder for, so a presenter is never told yes to frames nothing here decodes.

#include "common/net/Capabilities.h"
#include "station/FrameDecoder.h"

#include <cstdint>
#include <memory>

// The decoder for frames of `codec`; null for a codec the station cannot decode (its frames then fail to decode).
std::unique_ptr<FrameDecoder> MakeFrameDecoder(wire::FrameCodec codec);
// The feature bits of the codecs MakeFrameDecoder has a decoder for, and of the video regions its SCV2 decoder
// draws.
uint32_t DecodableFrameFeatures();
