#include "platform/win32/WindowsAudioDevices.h"

#include "common/audio/GsmRecordingDevice.h"
#include "platform/win32/WasapiLoopbackStream.h"
#include "platform/win32/WaveInCaptureStream.h"

#include <cctype>

namespace win32 {

namespace {

// The capture stream of the source a recording opens: WASAPI loopback for "what the PC plays", waveIn for the
// recording devices.
class ChosenCaptureStream final : public audio::PcmCaptureStream {
public:
    int Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) override {
        Close();
        if (source == WasapiLoopbackStream::kSourceName)
            m_stream = std::make_unique<WasapiLoopbackStream>();
        else
            m_stream = std::make_unique<WaveInCaptureStream>();
        if (m_stream->Open(source, sampleRate, sink))
            return 1;
        m_stream.reset();
        return 0;
    }
    int Start() override { return m_stream ? m_stream->Start() : 0; }
    int Stop() override { return m_stream ? m_stream->Stop() : 0; }
    void Close() override {
        if (m_stream)
            m_stream->Close();
        m_stream.reset();
    }

private:
    std::unique_ptr<audio::PcmCaptureStream> m_stream;
};

} // namespace

std::unique_ptr<audio::AudioRecordingDevice> MakeRecordingDevice() {
    return std::make_unique<audio::GsmRecordingDevice>(std::make_unique<ChosenCaptureStream>());
}

bool WaveInSourceLister::ListSources(std::vector<audio::AudioSourceInfo>& out) {
    out.clear();
    // What the PC plays, through WASAPI loopback on the default playback device (Windows Vista and later).
    out.push_back({WasapiLoopbackStream::kSourceName, "What the PC plays", audio::AudioSourceKind::Analog});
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
