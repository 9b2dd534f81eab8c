#pragma once
// One capture or playback buffer: the sound system's 813-byte record of the original design (a 32-byte buffer
// header, the in-use byte, a 780-byte data area), kept as a plain struct. The fields the device writes from its
// own thread are atomic; the in-use byte is the owner's bookkeeping and only the owner touches it.

#include "common/audio/GsmFormat.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace audio {

struct AudioBuffer {
    AudioBuffer() = default;
    explicit AudioBuffer(uint32_t length) : bufferLength(length) {}

    // Recording: how many bytes the device may fill (whole blocks). Playback: how many bytes to play.
    uint32_t bufferLength = 0;
    // Recording: bytes filled so far, final once the buffer is given back.
    std::atomic<uint32_t> bytesRecorded{0};
    // 1 once the device has given the buffer back (full, played, or returned by a stop or reset).
    std::atomic<uint32_t> done{0};
    // 1 while the owner has handed the buffer to the device.
    uint8_t inUse = 0;
    std::array<uint8_t, kAudioBufferDataBytes> data{};
};

} // namespace audio
