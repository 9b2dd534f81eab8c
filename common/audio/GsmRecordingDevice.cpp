#include "common/audio/GsmRecordingDevice.h"

#include <algorithm>

namespace audio {

GsmRecordingDevice::GsmRecordingDevice(std::unique_ptr<PcmCaptureStream> stream) : m_stream(std::move(stream)) {}

GsmRecordingDevice::~GsmRecordingDevice() {
    Close();
}

int GsmRecordingDevice::Open(const std::string& source, int sampleRate, AudioRecordingSink* sink) {
    if (!m_stream || !sink || !m_encoder.Ok())
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open)
            return 0;
        m_sink = sink;
        m_recording = false;
        m_frameFill = 0;
        m_encoder.Reset();
    }
    // The stream's thread takes m_mutex inside its callback, so the stream is never driven with m_mutex held.
    if (!m_stream->Open(source, sampleRate, this))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    return 1;
}

int GsmRecordingDevice::AddBuffer(AudioBuffer* buffer) {
    if (!buffer || buffer->bufferLength < kGsmBlockBytes || buffer->bufferLength > kAudioBufferDataBytes)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open)
        return 0;
    buffer->bytesRecorded = 0;
    buffer->done = 0;
    m_queue.push_back(buffer);
    return 1;
}

int GsmRecordingDevice::Start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return 0;
        // Set before the stream starts, since OnPcmCaptured discards samples while it is false and
        // the first ones may arrive at once.
        m_recording = true;
    }
    if (m_stream->Start())
        return 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = false;
    return 0;
}

int GsmRecordingDevice::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return 0;
    }
    const int ok = m_stream->Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = false;
    m_frameFill = 0;
    // Blocks go only into the front buffer, so no other can be partly filled. Samples short of a
    // full block are discarded.
    if (!m_queue.empty() && m_queue.front()->bytesRecorded > 0)
        GiveBackFront();
    return ok;
}

int GsmRecordingDevice::Reset() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return 0;
    }
    m_stream->Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = false;
    m_frameFill = 0;
    while (!m_queue.empty())
        GiveBackFront();
    return 1;
}

void GsmRecordingDevice::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open)
            return;
    }
    m_stream->Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
    m_recording = false;
    // Queued buffers are dropped without telling the sink; Reset beforehand returns them.
    m_queue.clear();
    m_sink = nullptr;
}

size_t GsmRecordingDevice::DroppedBlocks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Neither Open nor Close clears the count, so it runs over the object's whole life.
    return m_dropped;
}

void GsmRecordingDevice::GiveBackFront() {
    AudioBuffer* b = m_queue.front();
    m_queue.pop_front();
    b->done = 1;
    m_sink->OnBufferFull(b);
}

void GsmRecordingDevice::OnPcmCaptured(const int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_recording)
        return;
    while (count > 0) {
        // With 300 samples held and 100 arriving, 20 complete the block and the next pass keeps
        // the other 80.
        const size_t take = std::min(count, kGsmSamplesPerBlock - m_frameFill);
        std::copy(samples, samples + take, m_frame + m_frameFill);
        m_frameFill += take;
        samples += take;
        count -= take;
        if (m_frameFill < kGsmSamplesPerBlock)
            break;
        m_frameFill = 0;
        if (m_queue.empty()) {
            ++m_dropped;
            continue;
        }
        AudioBuffer* b = m_queue.front();
        const uint32_t at = b->bytesRecorded;
        m_encoder.EncodeBlock(m_frame, b->data.data() + at);
        b->bytesRecorded = at + kGsmBlockBytes;
        // For a 260-byte buffer, 195 recorded leaves room for one more block (260 is not above
        // 260); at 260 the sum is 325 and it goes back.
        if (b->bytesRecorded + kGsmBlockBytes > b->bufferLength)
            GiveBackFront();
    }
}

} // namespace audio
