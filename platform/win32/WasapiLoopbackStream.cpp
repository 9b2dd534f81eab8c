/*
 * Captures what the default playback device plays and hands it to a sink. Open starts a thread in
 * Run and blocks until that thread reports through m_openResult whether the device started. Run
 * then polls for packets and converts them until m_quit is set. Start and Stop only flip
 * m_delivering, so the device keeps running while packets are dropped. Close joins the thread
 * before it clears m_sink, which the thread reads without a lock.
 */
#include "platform/win32/WasapiLoopbackStream.h"

#include "common/audio/PcmMixdown.h"

#include <windows.h>

#include <audioclient.h>
#include <memory>
#include <mmdeviceapi.h>
#include <vector>

namespace win32 {

namespace {

template <class T> void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// The mixer's sample format as PcmMixdown reads it; false for formats it does not.
bool MixFormat(const WAVEFORMATEX& format, audio::PcmMixdown::Format& out) {
    WORD tag = format.wFormatTag;
    // The size check comes before the cast: SubFormat lies in the 22 extra bytes, which a plain
    // header does not have.
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        tag = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? WAVE_FORMAT_IEEE_FLOAT
              : IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)      ? WAVE_FORMAT_PCM
                                                                                 : 0;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) {
        out = audio::PcmMixdown::Format::Float32;
        return true;
    }
    if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) {
        out = audio::PcmMixdown::Format::Int16;
        return true;
    }
    return false;
}

} // namespace

WasapiLoopbackStream::~WasapiLoopbackStream() {
    Close();
}

int WasapiLoopbackStream::Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) {
    Close();
    if (source != kSourceName || sampleRate <= 0)
        return 0;
    // Set before the thread exists, so it sees them without the lock; -1 must replace an earlier
    // result, or the wait below would end at once.
    m_sink = sink;
    m_quit.store(false);
    m_openResult = -1;
    m_thread = std::thread([this, sampleRate] { Run(sampleRate); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_opened.wait(lock, [this] { return m_openResult >= 0; });
    const int result = m_openResult;
    lock.unlock();
    // A failed Run has already reported 0 and is only cleaning up; Close joins it so that m_thread
    // can be assigned again.
    if (!result)
        Close();
    return result;
}

void WasapiLoopbackStream::Run(int sampleRate) {
    auto opened = [this](int result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openResult = result;
        m_opened.notify_all();
    };
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    WAVEFORMATEX* format = nullptr;
    audio::PcmMixdown::Format sampleFormat{};
    // The chain stops at the first failure and leaves the later pointers null, which the shared
    // cleanup at the end accepts.
    bool ok =
        com &&
        SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&devices))) &&
        SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)) &&
        SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))) &&
        SUCCEEDED(client->GetMixFormat(&format)) && MixFormat(*format, sampleFormat);
    // 200 ms of the mixer's sound may wait for this thread.
    ok = ok &&
         SUCCEEDED(
             client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 2000000, 0, format, nullptr)) &&
         SUCCEEDED(client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture))) &&
         SUCCEEDED(client->Start());
    opened(ok ? 1 : 0);
    if (ok) {
        audio::PcmMixdown mixdown(sampleFormat, format->nChannels, int(format->nSamplesPerSec), sampleRate);
        std::vector<int16_t> samples;
        while (!m_quit.load()) {
            // The device is polled, not waited for: a 10 ms pause is far below the 200 ms buffer
            // and keeps Close from waiting long on an idle stream.
            Sleep(10);
            UINT32 packet = 0;
            while (!m_quit.load() && SUCCEEDED(capture->GetNextPacketSize(&packet)) && packet > 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                    break;
                samples.clear();
                if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
                    mixdown.Silence(frames, samples);
                else
                    mixdown.Convert(data, frames, samples);
                // Given back before the sink runs: samples holds the converted copy, so a slow
                // sink does not keep the device's buffer.
                capture->ReleaseBuffer(frames);
                if (m_delivering.load() && m_sink && !samples.empty())
                    m_sink->OnPcmCaptured(samples.data(), samples.size());
            }
        }
        client->Stop();
    }
    if (format)
        CoTaskMemFree(format);
    Release(capture);
    Release(client);
    Release(device);
    Release(devices);
    if (com)
        CoUninitialize();
}

int WasapiLoopbackStream::Start() {
    if (!m_thread.joinable())
        return 0;
    m_delivering.store(true);
    return 1;
}

int WasapiLoopbackStream::Stop() {
    // Does not wait for the thread: a packet already past the check in Run can still reach the
    // sink after this returns.
    m_delivering.store(false);
    return 1;
}

// Must not be called from the sink's callback, because the thread would then join itself.
void WasapiLoopbackStream::Close() {
    m_delivering.store(false);
    m_quit.store(true);
    if (m_thread.joinable())
        m_thread.join();
    m_sink = nullptr;
}

} // namespace win32
