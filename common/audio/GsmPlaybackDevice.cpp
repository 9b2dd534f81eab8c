#include "common/audio/GsmPlaybackDevice.h"

#include <algorithm>

namespace audio {

GsmPlaybackDevice::GsmPlaybackDevice(std::unique_ptr<PcmPlaybackStream> stream) : m_stream(std::move(stream)) {}

GsmPlaybackDevice::~GsmPlaybackDevice() {
    Close();
}

int GsmPlaybackDevice::Open(int sampleRate, AudioPlaybackSink* sink) {
    if (!m_stream || !sink || !m_decoder.Ok())
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open)
            return 0;
        m_sink = sink;
        m_queue.clear();
        m_readOffset = 0;
        m_pcmPos = m_pcmLen = 0;
        m_decoder.Reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        // Still true from an earlier Close or failed Open; left set, the new thread would end at
        // once.
        m_notifyStop = false;
        m_notifyQueue.clear();
    }
    m_notifyThread = std::thread([this] { NotificationLoop(); });
    // The stream's thread takes m_mutex inside ReadPcm, so the stream is never driven with m_mutex held.
    if (!m_stream->Open(sampleRate, this)) {
        {
            std::lock_guard<std::mutex> lock(m_notifyMutex);
            m_notifyStop = true;
        }
        m_notifyCv.notify_one();
        m_notifyThread.join();
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    return 1;
}

bool GsmPlaybackDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

int GsmPlaybackDevice::Write(AudioBuffer* buffer) {
    if (!buffer || buffer->bufferLength > kAudioBufferDataBytes)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open)
        return 0;
    buffer->done = 0;
    m_queue.push_back(buffer);
    return 1;
}

int GsmPlaybackDevice::Pause() {
    if (!IsOpen())
        return 0;
    return m_stream->Pause();
}

int GsmPlaybackDevice::Reset() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return 0;
        // Each done flag is set before Reset returns, but OnBufferDone may follow later on the
        // notification thread.
        while (!m_queue.empty())
            GiveBackFront();
        // Decoded samples of a returned buffer would otherwise still be played after the reset.
        m_pcmPos = m_pcmLen = 0;
    }
    m_stream->Flush();
    m_stream->Resume();
    return 1;
}

void GsmPlaybackDevice::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return;
    }
    m_stream->Close(); // from here on ReadPcm is not called again
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        // Buffers still queued are dropped without a done flag or notification; a caller who wants
        // them back calls Reset first.
        m_queue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        m_notifyStop = true;
    }
    m_notifyCv.notify_one();
    if (m_notifyThread.joinable())
        m_notifyThread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared only after the join, because the loop delivers what is left in m_notifyQueue through
    // m_sink before it ends.
    m_sink = nullptr;
}

bool GsmPlaybackDevice::FrontHasBlock() const {
    // With bufferLength 100, offset 0 passes (65 <= 100) and offset 65 fails (130 > 100), so the
    // last 35 bytes are skipped.
    return !m_queue.empty() && m_readOffset + kGsmBlockBytes <= m_queue.front()->bufferLength;
}

void GsmPlaybackDevice::GiveBackFront() {
    AudioBuffer* b = m_queue.front();
    m_queue.pop_front();
    m_readOffset = 0;
    b->done = 1;
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        m_notifyQueue.push_back(b);
    }
    m_notifyCv.notify_one();
}

size_t GsmPlaybackDevice::ReadPcm(int16_t* out, size_t maxSamples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t got = 0;
    while (got < maxSamples) {
        if (m_pcmPos < m_pcmLen) {
            // For a 500-sample request, the first block gives 320 and the second 180; the other
            // 140 stay in m_pcm for the next call.
            const size_t n = std::min(maxSamples - got, m_pcmLen - m_pcmPos);
            std::copy(m_pcm + m_pcmPos, m_pcm + m_pcmPos + n, out + got);
            m_pcmPos += n;
            got += n;
            continue;
        }
        if (m_queue.empty())
            break;
        if (FrontHasBlock()) {
            m_decoder.DecodeBlock(m_queue.front()->data.data() + m_readOffset, m_pcm);
            m_readOffset += kGsmBlockBytes;
            m_pcmPos = 0;
            m_pcmLen = kGsmSamplesPerBlock;
        } else {
            GiveBackFront();
        }
    }
    // A buffer whose last sample has just gone out is finished now, not at the next request.
    while (m_pcmPos == m_pcmLen && !m_queue.empty() && !FrontHasBlock())
        GiveBackFront();
    return got;
}

void GsmPlaybackDevice::NotificationLoop() {
    std::unique_lock<std::mutex> lock(m_notifyMutex);
    for (;;) {
        m_notifyCv.wait(lock, [this] { return m_notifyStop || !m_notifyQueue.empty(); });
        if (m_notifyQueue.empty())
            return; // stopping, nothing left to tell
        AudioBuffer* b = m_notifyQueue.front();
        m_notifyQueue.pop_front();
        // The sink may call Write, which takes m_mutex, while GiveBackFront takes m_notifyMutex
        // under m_mutex; holding this lock here could deadlock.
        lock.unlock();
        m_sink->OnBufferDone(b);
        lock.lock();
    }
}

} // namespace audio
