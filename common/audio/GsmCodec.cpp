#include "common/audio/GsmCodec.h"

#include <algorithm>
#include <gsm.h>

namespace audio {

namespace {

// In WAV49 mode libgsm writes the first frame of a block as 32 bytes and the second as 33, and reads them back as
// 33 and 32 (the nibble shared between the two frames travels with the first on input and the second on output).
constexpr size_t kEncodeSecondFrameOffset = 32;
constexpr size_t kDecodeSecondFrameOffset = 33;

gsm_state* NewWav49State() {
    gsm_state* s = gsm_create();
    if (s) {
        int one = 1;
        gsm_option(s, GSM_OPT_WAV49, &one);
    }
    return s;
}

} // namespace

GsmState::GsmState() : m_state(NewWav49State()) {}

GsmState::~GsmState() {
    if (m_state)
        gsm_destroy(m_state);
}

void GsmState::Reset() {
    if (m_state)
        gsm_destroy(m_state);
    m_state = NewWav49State();
}

int GsmEncoder::EncodeBlock(const int16_t* samples, uint8_t* block) {
    gsm_state* state = m_state.Get();
    if (!state)
        return 0;
    // libgsm's signature takes non-const pointers but only reads the samples; copy anyway to stay honest.
    gsm_signal frame[kGsmSamplesPerFrame];
    std::copy(samples, samples + kGsmSamplesPerFrame, frame);
    gsm_encode(state, frame, block);
    std::copy(samples + kGsmSamplesPerFrame, samples + 2 * kGsmSamplesPerFrame, frame);
    gsm_encode(state, frame, block + kEncodeSecondFrameOffset);
    return 1;
}

int GsmDecoder::DecodeBlock(const uint8_t* block, int16_t* samples) {
    gsm_state* state = m_state.Get();
    if (!state) {
        std::fill(samples, samples + kGsmSamplesPerBlock, int16_t{0});
        return 0;
    }
    // gsm_decode does not write its input; the copy keeps the caller's block const.
    gsm_byte copy[kGsmBlockBytes];
    std::copy(block, block + kGsmBlockBytes, copy);
    int ok = 1;
    if (gsm_decode(state, copy, samples) != 0) {
        std::fill(samples, samples + kGsmSamplesPerFrame, int16_t{0});
        ok = 0;
    }
    if (gsm_decode(state, copy + kDecodeSecondFrameOffset, samples + kGsmSamplesPerFrame) != 0) {
        std::fill(samples + kGsmSamplesPerFrame, samples + kGsmSamplesPerBlock, int16_t{0});
        ok = 0;
    }
    return ok;
}

} // namespace audio
