/*
 * Records from a waveIn device through buffers that move between the driver and a delivery thread.
 * Open prepares them, Start queues them and launches Deliver, and Deliver passes filled ones to
 * the sink and queues them again. Stop ends the thread before it resets the device; Close stops
 * first, then unprepares the headers and frees their memory.
 */
#include "platform/win32/WaveInCaptureStream.h"

namespace win32 {

WaveInCaptureStream::~WaveInCaptureStream() {
    Close();
}

int WaveInCaptureStream::Open(const std::string& source, int sampleRate, audio::PcmCaptureSink* sink) {
    Close();
    UINT device = WAVE_MAPPER;
    if (source.rfind("wavein:", 0) == 0) {
        // "wavein:2" gives device 2; stoul throws on text such as "wavein:x", which fails the
        // open.
        try {
            device = UINT(std::stoul(source.substr(7)));
        } catch (...) {
            return 0;
        }
    } else if (!source.empty()) {
        return 0;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = DWORD(sampleRate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    m_filled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_filled)
        return 0;
    if (waveInOpen(&m_device, device, &format, DWORD_PTR(m_filled), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        m_device = nullptr;
        CloseHandle(m_filled);
        m_filled = nullptr;
        return 0;
    }
    m_sink = sink;
    // At 8000 samples/s this is 320 samples, or 640 bytes; the headers point into m_samples, which
    // must not be resized while the device is open.
    const size_t perBuffer = size_t(sampleRate) / 25; // 40 ms: one GSM block at 8000 samples/s
    m_samples.assign(kBuffers, std::vector<int16_t>(perBuffer));
    m_headers.assign(kBuffers, WAVEHDR{});
    for (int i = 0; i < kBuffers; ++i) {
        m_headers[size_t(i)].lpData = reinterpret_cast<LPSTR>(m_samples[size_t(i)].data());
        m_headers[size_t(i)].dwBufferLength = DWORD(perBuffer * sizeof(int16_t));
        waveInPrepareHeader(m_device, &m_headers[size_t(i)], sizeof(WAVEHDR));
    }
    return 1;
}

int WaveInCaptureStream::Start() {
    if (!m_device || m_running.load())
        return m_device ? 1 : 0;
    for (WAVEHDR& header : m_headers) {
        // waveInReset in Stop leaves the buffers marked done, the mark Deliver takes for a filled
        // buffer.
        header.dwFlags &= ~DWORD(WHDR_DONE);
        waveInAddBuffer(m_device, &header, sizeof header);
    }
    m_running.store(true);
    m_thread = std::thread([this] { Deliver(); });
    return waveInStart(m_device) == MMSYSERR_NOERROR ? 1 : 0;
}

void WaveInCaptureStream::Deliver() {
    while (m_running.load()) {
        WaitForSingleObject(m_filled, 100);
        // The event does not say which buffer filled, and several fills can merge into one signal,
        // so every header is checked.
        for (WAVEHDR& header : m_headers) {
            if (!(header.dwFlags & WHDR_DONE))
                continue;
            if (!m_running.load())
                return;
            if (header.dwBytesRecorded > 0 && m_sink)
                m_sink->OnPcmCaptured(reinterpret_cast<const int16_t*>(header.lpData),
                                      header.dwBytesRecorded / sizeof(int16_t));
            header.dwFlags &= ~DWORD(WHDR_DONE);
            header.dwBytesRecorded = 0;
            waveInAddBuffer(m_device, &header, sizeof header);
        }
    }
}

int WaveInCaptureStream::Stop() {
    if (!m_running.exchange(false))
        return 1;
    // Wakes Deliver at once instead of after its 100 ms timeout.
    SetEvent(m_filled);
    if (m_thread.joinable())
        m_thread.join();
    // Done only after the join, so that Deliver cannot queue a buffer again behind the reset.
    waveInReset(m_device); // hands back every queued buffer
    return 1;
}

void WaveInCaptureStream::Close() {
    if (!m_device)
        return;
    // The driver must have returned every buffer before its header is unprepared.
    Stop();
    for (WAVEHDR& header : m_headers)
        waveInUnprepareHeader(m_device, &header, sizeof header);
    waveInClose(m_device);
    m_device = nullptr;
    CloseHandle(m_filled);
    m_filled = nullptr;
    m_sink = nullptr;
    m_headers.clear();
    m_samples.clear();
}

} // namespace win32
