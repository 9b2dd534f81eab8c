#pragma once
// The GSM 06.10 sound devices of a Windows machine: the common GSM recording device on waveIn or WASAPI loopback,
// and the list of the sources: "wasapi:loopback" (what the PC plays) and the waveIn recording devices,
// "wavein:N", as --audio names them.

#include "common/audio/AudioDevice.h"
#include "common/audio/AudioSource.h"

#include <memory>

namespace win32 {

std::unique_ptr<audio::AudioRecordingDevice> MakeRecordingDevice();

class WaveInSourceLister : public audio::AudioSourceLister {
public:
    bool ListSources(std::vector<audio::AudioSourceInfo>& out) override;
};

} // namespace win32
