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
    // The SCV2 decoder also draws video regions (OpenH264's decoder, VideoRegionPainter).
    return wire::kFeatureScv2Frames | wire::kFeatureVideoRegions;
}
