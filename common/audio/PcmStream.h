#pragma once
// Raw sound streams of signed 16-bit mono samples, as the platform's sound server provides them. The GSM devices
// (GsmRecordingDevice, GsmPlaybackDevice) are built on these, so the buffer rules above them need no sound server.

#include <cstddef>
#include <cstdint>
#include <string>

namespace audio {

class IPcmCaptureSink {
public:
    // Samples as they arrive, on the stream's own thread. Calls never overlap.
    virtual void onPcmCaptured(const int16_t* samples, size_t count) = 0;

protected:
    ~IPcmCaptureSink() = default;
};

class IPcmCaptureStream {
public:
    virtual ~IPcmCaptureStream() = default;
    // Opens the named source (empty: the default) at sampleRate, not yet delivering. 1 or 0.
    virtual int open(const std::string& source, int sampleRate, IPcmCaptureSink* sink) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    // After close returns the sink is never called again.
    virtual void close() = 0;
};

class IPcmPlaybackSource {
public:
    // Fills up to maxSamples samples on the stream's own thread; returns how many it had (0 when nothing waits:
    // the stream then plays silence until there is sound again).
    virtual size_t readPcm(int16_t* out, size_t maxSamples) = 0;

protected:
    ~IPcmPlaybackSource() = default;
};

class IPcmPlaybackStream {
public:
    virtual ~IPcmPlaybackStream() = default;
    virtual int open(int sampleRate, IPcmPlaybackSource* source) = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    // Throws away what the server still has queued.
    virtual int flush() = 0;
    // After close returns the source is never called again.
    virtual void close() = 0;
};

} // namespace audio
