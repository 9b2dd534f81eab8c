/*
 * Stands in for sound hardware by keeping pointers to the caller's buffers until a test finishes
 * them or Reset gives them back. Finishing a buffer sets its done flag first and then calls the
 * sink given to Open. The recording device and the block queue guard their containers with a
 * mutex; the playback device has none, so its calls must not overlap.
 */
#include "tests/support/FakeAudioDevices.h"

#include <algorithm>

namespace testsupport {

int FakePlaybackDevice::Open(int sampleRate, audio::AudioPlaybackSink* sink) {
    ++openCount;
    if (failOpen)
        return 0;
    m_open = true;
    m_sink = sink;
    lastRate = sampleRate;
    return 1;
}

int FakePlaybackDevice::Write(audio::AudioBuffer* buffer) {
    if (!m_open || failWrite)
        return 0;
    held.push_back(buffer);
    ++writes;
    return 1;
}

int FakePlaybackDevice::Pause() {
    ++pauseCount;
    return 1;
}

int FakePlaybackDevice::Reset() {
    ++resetCount;
    // Every held buffer comes back done; the notifications would reach the player later, on another thread.
    for (auto* b : held)
        b->done = 1;
    held.clear();
    return 1;
}

// Clears the sink but not the held buffers; finishOldest calls the sink unchecked, so finish
// buffers only while the device is open.
void FakePlaybackDevice::Close() {
    m_open = false;
    m_sink = nullptr;
}

bool FakePlaybackDevice::finishOldest() {
    if (held.empty())
        return false;
    audio::AudioBuffer* b = held.front();
    held.pop_front();
    // The contents are copied before the notification, since the sink may refill the buffer from
    // then on.
    played.emplace_back(b->data.begin(), b->data.begin() + b->bufferLength);
    b->done = 1;
    m_sink->OnBufferDone(b);
    return true;
}

int FakeRecordingDevice::Open(const std::string& source, int sampleRate, audio::AudioRecordingSink* sink) {
    ++opens;
    if (failOpen)
        return 0;
    m_open = true;
    m_sink = sink;
    lastRate = sampleRate;
    lastSource = source;
    return 1;
}

int FakeRecordingDevice::AddBuffer(audio::AudioBuffer* buffer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only accepted buffers count: with failAddAfter at 3, three are taken and the fourth is
    // refused untouched.
    if (failAddAfter >= 0 && adds >= failAddAfter)
        return 0;
    ++adds;
    buffer->done = 0;
    buffer->bytesRecorded = 0;
    m_queue.push_back(buffer);
    return 1;
}

int FakeRecordingDevice::Start() {
    ++starts;
    if (failStart)
        return 0;
    recording = true;
    return 1;
}

int FakeRecordingDevice::Stop() {
    ++stops;
    recording = false;
    return 1;
}

int FakeRecordingDevice::Reset() {
    ++resets;
    recording = false;
    // The queue is emptied under the lock but the sink is called outside it, so a sink that calls
    // AddBuffer neither deadlocks nor gets that buffer back in this same pass. Returned buffers
    // keep the bytesRecorded of 0 that AddBuffer set.
    std::deque<audio::AudioBuffer*> back;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        back.swap(m_queue);
    }
    for (auto* b : back) {
        b->done = 1;
        m_sink->OnBufferFull(b);
    }
    return 1;
}

// Does not look at the recording flag, so a test can fill buffers before Start or after Stop.
bool FakeRecordingDevice::fillOldest(uint8_t fillByte) {
    audio::AudioBuffer* b = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        b = m_queue.front();
        m_queue.pop_front();
    }
    std::fill(b->data.begin(), b->data.begin() + b->bufferLength, fillByte);
    b->bytesRecorded = b->bufferLength;
    b->done = 1;
    m_sink->OnBufferFull(b);
    return true;
}

size_t FakeRecordingDevice::queuedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void FakeAudioQueue::push(uint32_t type, std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> lock(mutex);
    audio::QueuedAudioBlock b;
    b.type = type;
    // Read the size before the move below takes the payload away.
    b.byteCount = static_cast<uint32_t>(payload.size());
    b.payload = std::move(payload);
    blocks.push_back(std::move(b));
}

size_t FakeAudioQueue::AudioBlockCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
}

uint32_t FakeAudioQueue::OldestAudioBlockType() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.empty() ? 0 : blocks.front().type;
}

// Checks for an empty queue itself, as an earlier AudioBlockCount may be out of date once its lock
// is released.
bool FakeAudioQueue::TakeOldestAudioBlock(audio::QueuedAudioBlock& out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (blocks.empty())
        return false;
    out = std::move(blocks.front());
    blocks.pop_front();
    return true;
}

} // namespace testsupport
