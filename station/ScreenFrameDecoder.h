#pragma once
// A channel's frame decoder: the system's SCV2 screen decoder behind the decode thread's FrameDecoder interface.
// Only the factory is declared here: the channel and the decode thread depend on the interface alone, and tests put
// a decoder of their own in its place (StationChannel's hooks).

#include "station/FrameDecoder.h"

#include <memory>

std::unique_ptr<FrameDecoder> MakeScreenFrameDecoder();
