#include "station/FrameDecoderChoice.h"

#include "station/ScreenFrameDecoder.h"

std::unique_ptr<FrameDecoder> MakeFrameDecoder(wire::FrameCodec codec) {
    switch (codec) {
    case wire::FrameCodec::kScv2:
        return std::make_unique<ScreenFrameDecoder>();
    case wire::FrameCodec::kH264:
        break; // not decoded here yet, so never offered
    }
    return nullptr;
}

uint32_t DecodableFrameFeatures() {
    return wire::kFeatureScv2Frames;
}
