#pragma once
// A channel's frame decoder: the system's SCV2 screen decoder behind the decode thread's FrameDecoder interface.
// Only the factory is declared here, so files that include Qt (whose "slots" macro clashes with codec names) never
// see the codec's headers.

#include "station/FrameDecoder.h"

#include <memory>

std::unique_ptr<FrameDecoder> MakeScreenFrameDecoder();
