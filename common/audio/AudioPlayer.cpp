#include "common/audio/AudioPlayer.h"

#include <algorithm>
#include <cstring>

namespace audio {

namespace {
constexpr size_t kListReserve = 512;
}

AudioPlayer::AudioPlayer(AudioBlockQueue& owner, std::unique_ptr<AudioPlaybackDevice> device)
    : m_owner(owner), m_device(std::move(device)) {}

AudioPlayer::~AudioPlayer() {
    Close();
}

int AudioPlayer::IsOpen() const {
    return m_device && m_device->IsOpen() ? 1 : 0;
}

void AudioPlayer::FeedTick() {
    if (IsOpen()) {
        while (FeedOneBlock()) {
        }
    } else if (m_owner.AudioBlockCount() > kStartThreshold) {
        StartPlayback();
    }
}

int AudioPlayer::StartPlayback() {
    if (!m_device)
        return 0;
    const int rate = SampleRateForMessageType(m_owner.OldestAudioBlockType());
    if (!m_device->IsOpen() && !m_device->Open(rate, this))
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_buffers.reserve(kListReserve);
        m_startPending = 1;
        // Set before feeding, so a buffer finished while the rest of the queue is fed is not ignored.
        m_playing = 1;
    }
    while (FeedOneBlock()) {
    }
    return 1;
}

int AudioPlayer::FeedOneBlock() {
    QueuedAudioBlock block;
    if (!m_owner.TakeOldestAudioBlock(block))
        return 0;
    // The header's value is the sender's claim; never read past the bytes that really arrived.
    const size_t count = std::min<size_t>(block.byteCount, block.payload.size());
    AddBuffer(block.payload.data(), count);
    return 1;
}

void AudioPlayer::AddBuffer(const uint8_t* bytes, size_t count) {
    if (count > kAudioBufferDataBytes)
        return;
    auto buffer = std::make_unique<AudioBuffer>();
    buffer->bufferLength = static_cast<uint32_t>(count);
    if (count)
        std::memcpy(buffer->data.data(), bytes, count);

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_buffers.size() > kBacklogLimit) {
        size_t dropped = 0;
        std::erase_if(m_buffers, [&](const std::unique_ptr<AudioBuffer>& b) {
            if (dropped == kBacklogDrop || b->inUse)
                return false;
            ++dropped;
            return true;
        });
    }
    m_buffers.push_back(std::move(buffer));
    if (m_startPending && m_buffers.size() > kStartThreshold) {
        // After an underrun the last buffer may still be playing: top the device up to two buffers, never handing
        // over one that it already holds.
        size_t atDevice = std::count_if(m_buffers.begin(), m_buffers.end(),
                                        [](const std::unique_ptr<AudioBuffer>& b) { return b->inUse; });
        bool handed = false;
        for (auto& b : m_buffers) {
            if (atDevice >= kBuffersAtDevice)
                break;
            if (!b->inUse && HandToDevice(*b)) {
                ++atDevice;
                handed = true;
            }
        }
        // A device that refused everything gets no notification to wake it: keep waiting for the next buffer.
        if (handed)
            m_startPending = 0;
    }
}

bool AudioPlayer::HandToDevice(AudioBuffer& buffer) {
    buffer.done = 0;
    buffer.inUse = 1;
    if (m_device && m_device->Write(&buffer))
        return true;
    // Refused: the device does not hold it, so it must not count as with the device.
    buffer.inUse = 0;
    return false;
}

void AudioPlayer::OnBufferDone(AudioBuffer*) {
    // The list, not the notified pointer, is the truth: a notification may outlive a stop that freed its buffer.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_playing)
        return;
    auto finished = std::find_if(m_buffers.begin(), m_buffers.end(),
                                 [](const std::unique_ptr<AudioBuffer>& b) { return b->inUse && b->done; });
    if (finished == m_buffers.end())
        return;
    // The device is done with it, so it goes even while waiting to resume; otherwise it would linger in the list.
    m_buffers.erase(finished);
    if (m_startPending)
        return;
    auto next = std::find_if(m_buffers.begin(), m_buffers.end(),
                             [](const std::unique_ptr<AudioBuffer>& b) { return !b->inUse; });
    if (next == m_buffers.end() || !HandToDevice(**next))
        m_startPending = 1; // ran dry: wait for more than 4 buffers again
}

void AudioPlayer::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_startPending = 1;
    m_playing = 0;
    if (m_device && m_device->IsOpen()) {
        m_device->Pause();
        m_device->Reset(); // gives back every buffer it holds, so they may be released now
    }
    ReleaseAllBuffers();
}

void AudioPlayer::Close() {
    Stop();
    // Outside the player lock: closing waits for the device's notification thread, which may be waiting for it.
    if (m_device && m_device->IsOpen())
        m_device->Close();
    std::lock_guard<std::mutex> lock(m_lock);
    ReleaseAllBuffers();
}

void AudioPlayer::ReleaseAllBuffers() {
    m_buffers.clear();
}

int AudioPlayer::HeldBufferCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_buffers.size());
}

int AudioPlayer::BuffersAtDevice() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::count_if(m_buffers.begin(), m_buffers.end(),
                                          [](const std::unique_ptr<AudioBuffer>& b) { return b->inUse; }));
}

} // namespace audio
