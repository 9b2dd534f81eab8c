#pragma once
// A browser presenter's sound: Opus packets (48000 Hz, mono or stereo) turned into the GSM 06.10 audio blocks
// every presenter's sound is played from (GsmFormat.h), so a browser's sound goes through the same queue, player
// and first-slot rule as a native presenter's. Decoded by libopus at 24000 Hz mono, resampled to 22050 Hz and coded
// into buffers of 12 blocks (3840 samples, about 174 ms), one audio block message's worth each.
//
// One object per channel, on the thread that receives (the main thread).

#include <cstddef>
#include <cstdint>
#include <vector>

struct OpusDecoder;

class OpusSound {
public:
    OpusSound();
    ~OpusSound();
    OpusSound(const OpusSound&) = delete;
    OpusSound& operator=(const OpusSound&) = delete;

    // Decodes one packet; every buffer of 12 GSM blocks it completes is appended to `out` (780 bytes each, for an
    // audio block message of type 2). False when the packet does not decode (it is skipped; the stream goes on).
    bool Take(const uint8_t* packet, size_t length, std::vector<std::vector<uint8_t>>& out);

private:
    OpusDecoder* m_decoder = nullptr;
    struct Gsm;
    Gsm* m_gsm = nullptr;
    double m_position = 0;          // where the next 22050 Hz sample falls between the last two 24000 Hz ones
    int16_t m_last = 0;             // the previous packet's last sample
    std::vector<int16_t> m_pending; // 22050 Hz samples not yet coded
};
