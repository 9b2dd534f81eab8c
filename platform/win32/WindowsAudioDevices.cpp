#include "platform/win32/WindowsAudioDevices.h"

#include "common/audio/GsmRecordingDevice.h"
#include "platform/win32/WaveInCaptureStream.h"

#include <cctype>

namespace win32 {

std::unique_ptr<audio::AudioRecordingDevice> MakeRecordingDevice() {
    return std::make_unique<audio::GsmRecordingDevice>(std::make_unique<WaveInCaptureStream>());
}

bool WaveInSourceLister::ListSources(std::vector<audio::AudioSourceInfo>& out) {
    out.clear();
    const UINT count = waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR)
            continue;
        char name[MAXPNAMELEN * 4] = {};
        WideCharToMultiByte(CP_UTF8, 0, caps.szPname, -1, name, sizeof name - 1, nullptr, nullptr);
        audio::AudioSourceInfo info;
        info.name = "wavein:" + std::to_string(i);
        info.description = name;
        // A driver's mix of what the PC plays ("Stereo Mix", a sound server's "Monitor of ...") is an input like
        // the others to waveIn; only its name tells it apart.
        const std::string lower = [&] {
            std::string s = name;
            for (char& c : s)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            return s;
        }();
        bool playback = false;
        for (const char* word : {"mix", "loopback", "monitor", "what u hear"})
            playback = playback || lower.find(word) != std::string::npos;
        info.kind = playback ? audio::AudioSourceKind::Analog : audio::AudioSourceKind::Microphone;
        out.push_back(info);
    }
    return true;
}

} // namespace win32
