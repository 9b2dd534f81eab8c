// Audio block payloads as a hostile presenter may send them: any bytes, decoded 65-byte block by 65-byte block as
// the station's playback does, with the coder's state carried from block to block. Every block must give 320
// samples (silence for a damaged one) without reading past it.
#include "common/audio/GsmCodec.h"
#include "common/audio/GsmFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static audio::GsmDecoder decoder;
    if (size > 780 * 8)
        return 0;
    decoder.Reset();
    constexpr size_t kBlock = audio::kGsmBlockBytes;
    int16_t samples[320];
    for (size_t at = 0; at + kBlock <= size; at += kBlock) {
        // A copy of exactly one block, so that a read past it is caught.
        std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
        std::memcpy(block.get(), data + at, kBlock);
        decoder.DecodeBlock(block.get(), samples);
    }
    return 0;
}
