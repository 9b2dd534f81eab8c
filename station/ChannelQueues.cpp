/*
 * Passes messages on through two deques under one lock, with a running byte total for the frames.
 * Overload is handled differently in each: a frame over a limit is refused and reported to the
 * caller, while audio makes room by dropping its oldest block.
 */
#include "station/ChannelQueues.h"

#include <utility>

bool ChannelQueues::AppendFrame(QueuedMessage entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Written as a subtraction so that no sum can overflow; m_frameBytes never exceeds the limit,
    // so the difference does not wrap. With 60 MiB queued, a frame of exactly 4 MiB still fits.
    if (entry.value > kFrameQueueByteLimit - m_frameBytes || m_frames.size() >= kFrameQueueEntryLimit)
        return false;
    m_frameBytes += entry.value;
    m_frames.push_back(std::move(entry));
    return true;
}

void ChannelQueues::AppendAudio(QueuedMessage entry) {
    QueuedMessage dropped; // released after the lock is let go
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_audio.size() >= kAudioQueueBlockLimit) {
        dropped = std::move(m_audio.front());
        m_audio.pop_front();
    }
    m_audio.push_back(std::move(entry));
}

bool ChannelQueues::TakeFrame(QueuedMessage* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_frames.empty())
        return false;
    *out = std::move(m_frames.front());
    m_frames.pop_front();
    // Has to take off exactly what AppendFrame added, so an entry's value must not change while it
    // is queued.
    m_frameBytes -= out->value;
    return true;
}

bool ChannelQueues::TakeAudio(QueuedMessage* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_audio.empty())
        return false;
    *out = std::move(m_audio.front());
    m_audio.pop_front();
    return true;
}

uint32_t ChannelQueues::FrontAudioType() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_audio.empty() ? 0 : m_audio.front().type;
}

size_t ChannelQueues::FrameCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames.size();
}

size_t ChannelQueues::FrameBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frameBytes;
}

size_t ChannelQueues::AudioCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_audio.size();
}

void ChannelQueues::Clear() {
    // Swapped out under the lock and destroyed after it is released, so freeing many payloads does
    // not hold up the other threads.
    std::deque<QueuedMessage> frames, audio;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        frames.swap(m_frames);
        audio.swap(m_audio);
        m_frameBytes = 0;
    }
}

bool ChannelQueues::TakeOldestAudioBlock(audio::QueuedAudioBlock& out) {
    QueuedMessage entry;
    if (!TakeAudio(&entry))
        return false;
    out.type = entry.type;
    out.byteCount = entry.value;
    out.payload = std::move(entry.payload);
    return true;
}
