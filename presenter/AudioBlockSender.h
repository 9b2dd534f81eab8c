#pragma once
// Where CAudioThread sends its audio blocks: the presenter's connection. Both calls come from the audio thread
// while frames are sent from the capture thread; the connection serialises them itself.

#include <cstddef>
#include <cstdint>

class AudioBlockSender {
public:
    virtual ~AudioBlockSender() = default;
    // 1 when connected with nothing waiting to be sent, else 0: sound is never queued behind a frame.
    virtual int ReadyToSend() = 0;
    // Sends one audio block message (type 1 or 2, not compressed, extra 0). 1 or 0.
    virtual int SendAudioBlock(uint32_t type, const uint8_t* data, size_t count) = 0;
};
