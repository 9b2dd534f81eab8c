#pragma once
// One entry of a channel queue: a frame (type 3 or 4) or an audio block (type 1 or 2) with its payload, already
// decompressed. The entry owns the payload; whoever takes the entry out of its queue owns it from then on.

#include <cstdint>
#include <vector>

struct QueuedMessage {
    uint32_t type = 0;
    uint32_t value = 0; // the number of payload bytes
    std::vector<uint8_t> payload;
};
