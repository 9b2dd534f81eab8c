#pragma once
// Raw sound streams of signed 16-bit mono samples, as the platform's sound server provides them. The GSM devices
// (GsmRecordingDevice, GsmPlaybackDevice) are built on these, so the buffer rules above them need no sound server.

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio {

class PcmCaptureSink {
public:
    // Samples as they arrive, on the stream's own thread. Calls never overlap.
    virtual void OnPcmCaptured(const int16_t* samples, size_t count) = 0;

protected:
    ~PcmCaptureSink() = default;
};

class PcmCaptureStream {
public:
    virtual ~PcmCaptureStream() = default;
    // Opens the named source (empty: the default) at sampleRate, not yet delivering. 1 or 0.
    virtual int Open(const std::string& source, int sampleRate, PcmCaptureSink* sink) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // After Close returns the sink is never called again.
    virtual void Close() = 0;
};

class PcmPlaybackSource {
public:
    // Fills up to maxSamples samples on the stream's own thread; returns how many it had (0 when nothing waits:
    // the stream then plays silence until there is sound again).
    virtual size_t ReadPcm(int16_t* out, size_t maxSamples) = 0;

protected:
    ~PcmPlaybackSource() = default;
};

class PcmPlaybackStream {
public:
    virtual ~PcmPlaybackStream() = default;
    virtual int Open(int sampleRate, PcmPlaybackSource* source) = 0;
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    // Throws away what the server still has queued.
    virtual int Flush() = 0;
    // After Close returns the source is never called again.
    virtual void Close() = 0;
};

} // namespace audio
