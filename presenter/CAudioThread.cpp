#include "presenter/CAudioThread.h"

#include "common/audio/GsmFormat.h"

#include <algorithm>

CAudioThread::CAudioThread(AudioThreadFlags flags, AudioBlockSender& sender,
                           std::unique_ptr<audio::AudioRecordingDevice> device)
    : m_flags(flags), m_sender(sender), m_device(std::move(device)) {}

CAudioThread::~CAudioThread() {
    m_mailbox.Close();
    if (m_thread.joinable())
        m_thread.join();
    // The device goes before the buffers it may still point at.
    if (m_device) {
        m_device->Reset();
        m_device->Close();
    }
    m_device.reset();
}

void CAudioThread::SetSource(const std::string& source) {
    std::lock_guard<std::mutex> lock(m_sourceLock);
    m_source = source;
}

void CAudioThread::StartThread() {
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { run(); });
}

void CAudioThread::Post(int param) {
    m_mailbox.Post(Item{param, nullptr});
}

void CAudioThread::OnBufferFull(audio::AudioBuffer* buffer) {
    m_mailbox.Post(Item{0, buffer});
}

void CAudioThread::WaitIdle() {
    if (m_thread.joinable())
        m_mailbox.WaitIdle();
}

void CAudioThread::run() {
    const bool opened = initInstance();
    m_started = 1;
    if (!opened) {
        // The thread ends; nothing posted to it is ever handled.
        m_mailbox.Close();
        return;
    }
    while (const std::optional<Item> taken = m_mailbox.Take()) {
        const Item item = *taken;
        if (item.buffer)
            handleFullBuffer(item.buffer);
        else if (item.param == kStartCommand)
            startCapture();
        else if (item.param == kStopCommand)
            stopCapture();
    }
}

bool CAudioThread::initInstance() {
    if (!m_flags.audioEnabled.load())
        return true; // nothing to open; the thread idles
    if (!m_device)
        return false;
    std::string source;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        source = m_source;
    }
    const audio::AudioFormat format = audio::AudioFormatForFlag(m_flags.audioFormat.load());
    if (m_device->Open(source, format.sampleRate, this) != 1)
        return false;
    m_deviceOpen = 1;
    return true;
}

void CAudioThread::startCapture() {
    if (m_capturing.load() || !m_deviceOpen.load())
        return;
    const audio::AudioFormat format = audio::AudioFormatForFlag(m_flags.audioFormat.load());
    for (auto& b : m_buffers) {
        b.bufferLength = static_cast<uint32_t>(format.bufferBytes);
        b.bytesRecorded = 0;
        b.done = 0;
        b.inUse = 0;
        b.data.fill(0);
    }
    for (int i = 0; i < kBufferCount - 1; ++i) {
        if (!m_device->AddBuffer(&m_buffers[i])) {
            // Take back what was handed over: those come back while capturing is 0 and are left alone.
            m_device->Reset();
            return;
        }
        m_buffers[i].inUse = 1;
    }
    if (!m_device->Start()) {
        m_device->Reset();
        return;
    }
    m_capturing = 1;
}

void CAudioThread::stopCapture() {
    if (!m_capturing.load())
        return;
    m_capturing = 0;
    m_device->Stop();
    // Every buffer the device still holds comes back as full while running is 0: neither handed back nor sent.
    // The reset runs even when stopping failed, so no buffer stays with the device into the next start.
    m_device->Reset();
}

void CAudioThread::handleFullBuffer(audio::AudioBuffer* b) {
    const bool ours =
        std::any_of(m_buffers.begin(), m_buffers.end(), [b](const audio::AudioBuffer& own) { return &own == b; });
    if (!ours)
        return;
    b->inUse = 0;
    // Given back by a stop, or by a start that failed: not handed back, not sent.
    if (!m_capturing.load())
        return;
    if (!m_flags.audioEnabled.load() || !m_flags.running.load())
        return; // not handed back: the device runs dry after at most three buffers
    m_flags.audioBusy = 1;
    for (auto& free : m_buffers) {
        if (!free.inUse && &free != b) {
            if (m_device->AddBuffer(&free))
                free.inUse = 1;
            break;
        }
    }
    const size_t count = std::min<size_t>(b->bytesRecorded.load(), audio::kAudioBufferDataBytes);
    if (count > 0 && m_sender.ReadyToSend() && !m_flags.paused.load()) {
        const audio::AudioFormat format = audio::AudioFormatForFlag(m_flags.audioFormat.load());
        m_sender.SendAudioBlock(format.messageType, b->data.data(), count);
    }
    m_flags.audioBusy = 0;
}
