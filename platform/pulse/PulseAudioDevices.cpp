/*
 * Builds the GSM devices by wrapping a new PulseAudio stream in the common device, which takes
 * ownership of it. Making the stream does not contact the server; its Open does.
 */
#include "platform/pulse/PulseAudioDevices.h"

#include "common/audio/GsmPlaybackDevice.h"
#include "common/audio/GsmRecordingDevice.h"
#include "platform/pulse/PulseCaptureStream.h"
#include "platform/pulse/PulsePlaybackStream.h"

namespace pulse {

std::unique_ptr<audio::AudioRecordingDevice> MakeRecordingDevice() {
    return std::make_unique<audio::GsmRecordingDevice>(std::make_unique<PulseCaptureStream>());
}

std::unique_ptr<audio::AudioPlaybackDevice> MakePlaybackDevice(const std::string& sinkName) {
    return std::make_unique<audio::GsmPlaybackDevice>(std::make_unique<PulsePlaybackStream>(sinkName));
}

} // namespace pulse
