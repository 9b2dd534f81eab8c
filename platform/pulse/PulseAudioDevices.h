#pragma once
// The GSM 06.10 sound devices of this machine: the common GSM devices on PulseAudio streams.

#include "common/audio/AudioDevice.h"

#include <memory>
#include <string>

namespace pulse {

std::unique_ptr<audio::AudioRecordingDevice> MakeRecordingDevice();
// sinkName empty: the system's default output (PULSE_SINK, else the server's default sink).
std::unique_ptr<audio::AudioPlaybackDevice> MakePlaybackDevice(const std::string& sinkName = {});

} // namespace pulse
