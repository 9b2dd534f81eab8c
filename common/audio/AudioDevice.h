#pragma once
// The two GSM 06.10 sound devices the programs drive, shaped like the buffer-queue devices of the original
// platform: the owner hands buffers to the device, the device gives each back through a notification.
//
// Buffers stay owned by the caller; the device keeps a pointer from the hand-over until it gives the buffer back,
// and never touches it afterwards. Reset() gives back every held buffer before it returns.

#include "common/audio/AudioBuffer.h"

#include <string>

namespace audio {

class AudioRecordingSink {
public:
    // A buffer came back: full, or returned by Stop() or Reset(); bytesRecorded says how much it holds.
    // Called on the device's own thread (or inside Stop()/Reset()), possibly with device internals locked, one at
    // a time and in recording order: hand the buffer on to another thread, never call into the device from here.
    virtual void OnBufferFull(AudioBuffer* buffer) = 0;

protected:
    ~AudioRecordingSink() = default;
};

// Records GSM 06.10 blocks. Call order: Open, then any of AddBuffer / Start / Stop / Reset, then Close.
class AudioRecordingDevice {
public:
    virtual ~AudioRecordingDevice() = default;
    // Opens recording from the named source (empty: the system's default source) at 8000 or 22050 samples/s.
    // 1 on success, 0 when there is no such source or sound server.
    virtual int Open(const std::string& source, int sampleRate, AudioRecordingSink* sink) = 0;
    // Queues a buffer to be filled with bufferLength bytes of whole 65-byte blocks. 1 or 0.
    virtual int AddBuffer(AudioBuffer* buffer) = 0;
    virtual int Start() = 0;
    // Stops recording; a partly filled buffer comes back with what it holds, empty ones stay queued. 1 or 0.
    virtual int Stop() = 0;
    // Stops recording and gives back every queued buffer. 1 or 0.
    virtual int Reset() = 0;
    virtual void Close() = 0;
};

class AudioPlaybackSink {
public:
    // A buffer was played (or returned by Reset()); its done flag is set. Delivered on a notification thread of the
    // device's own, one at a time and in order, with no device lock held: the sink may call Write() from here.
    virtual void OnBufferDone(AudioBuffer* buffer) = 0;

protected:
    ~AudioPlaybackSink() = default;
};

// Plays GSM 06.10 blocks to the system's default output.
class AudioPlaybackDevice {
public:
    virtual ~AudioPlaybackDevice() = default;
    // 1 on success, 0 when there is no output or sound server.
    virtual int Open(int sampleRate, AudioPlaybackSink* sink) = 0;
    virtual bool IsOpen() const = 0;
    // Queues bufferLength bytes of the data area (whole blocks; a trailing partial block is skipped). 1 or 0.
    virtual int Write(AudioBuffer* buffer) = 0;
    virtual int Pause() = 0;
    // Stops playback and gives back every queued buffer with its done flag set. 1 or 0.
    virtual int Reset() = 0;
    // Waits for the notification thread to finish: never call it from OnBufferDone, nor while holding a lock
    // that OnBufferDone takes.
    virtual void Close() = 0;
};

} // namespace audio
