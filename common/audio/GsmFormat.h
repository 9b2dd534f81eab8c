#pragma once
// The sound format both programs speak: GSM 06.10 in the Microsoft packing (format tag 49, "WAV49"), mono.
// One 65-byte block holds 320 samples as two 160-sample frames. An audio block message carries the whole blocks
// of one capture buffer; its type gives the sample rate:
//
//   audio format flag | rate   | message type | buffer bytes | blocks | sound per buffer
//   ------------------+--------+--------------+--------------+--------+-----------------
//           1         |  8000  |      1       |     260      |   4    | 1280 samples = 160 ms
//           0         | 22050  |      2       |     780      |   12   | 3840 samples ~ 174 ms

#include <cstddef>
#include <cstdint>

namespace audio {

inline constexpr uint16_t kGsmFormatTag = 49;
inline constexpr size_t kGsmBlockBytes = 65;
inline constexpr size_t kGsmSamplesPerBlock = 320;
inline constexpr size_t kGsmSamplesPerFrame = 160;

inline constexpr int kLowSampleRate = 8000;
inline constexpr int kHighSampleRate = 22050;

inline constexpr uint32_t kLowRateMessageType = 1;
inline constexpr uint32_t kHighRateMessageType = 2;

inline constexpr size_t kLowRateBlocksPerBuffer = 4;
inline constexpr size_t kHighRateBlocksPerBuffer = 12;

// The data area of every capture and playback buffer: room for the high rate's 12 blocks.
inline constexpr size_t kAudioBufferDataBytes = kHighRateBlocksPerBuffer * kGsmBlockBytes; // 780

// What the audio format flag of the presenter selects.
struct AudioFormat {
    int sampleRate;
    uint32_t messageType;
    size_t bufferBytes;
};

constexpr AudioFormat AudioFormatForFlag(int audioFormatFlag) {
    return audioFormatFlag == 1
               ? AudioFormat{kLowSampleRate, kLowRateMessageType, kLowRateBlocksPerBuffer * kGsmBlockBytes}
               : AudioFormat{kHighSampleRate, kHighRateMessageType, kHighRateBlocksPerBuffer * kGsmBlockBytes};
}

// Playback rate of an audio block message: 22050 for type 2, 8000 for anything else.
constexpr int SampleRateForMessageType(uint32_t type) {
    return type == kHighRateMessageType ? kHighSampleRate : kLowSampleRate;
}

// The format record's average byte rate: 65 bytes per 320 samples, truncated (1625 at 8000, 4478 at 22050).
constexpr uint32_t GsmAverageBytesPerSecond(int sampleRate) {
    return static_cast<uint32_t>(sampleRate) * 13u / 64u;
}

} // namespace audio
