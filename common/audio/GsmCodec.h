#pragma once
// GSM 06.10 coding in the WAV49 packing through libgsm. One coder object per direction and stream: the coder
// keeps the speech model's state from block to block, and in WAV49 mode libgsm alternates between the two frame
// sizes of a block, so frames always go through it in pairs — which is why the interface works in whole blocks.

#include "common/audio/GsmFormat.h"

#include <cstddef>
#include <cstdint>

struct gsm_state;

namespace audio {

// The libgsm state of one direction, in WAV49 mode; null when libgsm could not make it (out of memory).
class GsmState {
public:
    GsmState();
    ~GsmState();
    GsmState(const GsmState&) = delete;
    GsmState& operator=(const GsmState&) = delete;

    gsm_state* Get() const { return m_state; }
    // Replaces the state with a fresh one: new speech state, frame pairing from the start.
    void Reset();

private:
    gsm_state* m_state = nullptr;
};

class GsmEncoder {
public:
    // False when libgsm could not make its state (out of memory); every call then fails.
    bool Ok() const { return m_state.Get() != nullptr; }
    // Codes 320 samples into one 65-byte block. 1 on success, 0 when not Ok().
    int EncodeBlock(const int16_t* samples, uint8_t* block);
    // Starts a fresh stream (new speech state, frame pairing from the start).
    void Reset() { m_state.Reset(); }

private:
    GsmState m_state;
};

class GsmDecoder {
public:
    bool Ok() const { return m_state.Get() != nullptr; }
    // Decodes one 65-byte block into 320 samples. 1 on success; 0 when not Ok() or when a frame's signature is
    // invalid — the samples are then silence, so a damaged block costs 40 ms of sound and nothing else.
    int DecodeBlock(const uint8_t* block, int16_t* samples);
    void Reset() { m_state.Reset(); }

private:
    GsmState m_state;
};

} // namespace audio
