#pragma once
// A playback stream without a sound server: it keeps the source it is opened with, and the caller pulls the
// sound from it (source->ReadPcm) where a server's thread would. Header-only, for benchmarks and fuzz targets
// that drive a playback device to its decoded samples.

#include "common/audio/PcmStream.h"

namespace testsupport {

class PulledPlaybackStream : public audio::PcmPlaybackStream {
public:
    int Open(int, audio::PcmPlaybackSource* s) override {
        source = s;
        return 1;
    }
    int Pause() override { return 1; }
    int Resume() override { return 1; }
    int Flush() override { return 1; }
    void Close() override { source = nullptr; }

    audio::PcmPlaybackSource* source = nullptr; // while open
};

} // namespace testsupport
