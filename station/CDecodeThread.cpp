#include "station/CDecodeThread.h"

#include "station/ChannelList.h"
#include "station/StationChannel.h"

#include <mutex>
#include <system_error>

CDecodeThread::CDecodeThread(ChannelList& channels) : m_channels(channels) {}

CDecodeThread::~CDecodeThread() { Stop(); }

int CDecodeThread::Start() {
    if (m_thread.joinable())
        return 1;
    m_stopRequested.store(0);
    try {
        m_thread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

void CDecodeThread::Stop() {
    m_stopRequested.store(1);
    if (m_thread.joinable())
        m_thread.join();
}

void CDecodeThread::Loop() {
    while (m_stopRequested.load() == 0) {
        RunPass();
        std::this_thread::sleep_for(kPause);
    }
}

int CDecodeThread::RunPass() {
    int decoded = 0;
    for (int i = 0;; ++i) {
        // The list lock covers the look-up and the step, so purge cannot destroy the channel under the decoder;
        // it is let go between channels so that admission and purge are never held up for a whole pass.
        std::lock_guard<std::mutex> guard(m_channels.Lock());
        if (i >= m_channels.Count())
            break;
        StationChannel* c = m_channels.Channel(i);
        if (c && m_channels.Alive(i) && c->Queues().FrameCount() > 0 && DecodeStep(*c, m_owner) == 1)
            ++decoded;
    }
    return decoded;
}

int CDecodeThread::DecodeStep(StationChannel& c, DecodeThreadOwner* owner) {
    if (!c.Connected())
        return -1;
    // The entry leaves the queue before decoding, so a close on the main thread that clears the queue cannot free
    // the payload under the decoder. It is released after the decode all the same, success or not.
    QueuedMessage entry;
    if (!c.Queues().TakeFrame(&entry))
        return -1;
    int ok = 0;
    {
        std::lock_guard<std::mutex> picture(c.PictureLock());
        if (FrameDecoder* decoder = c.Decoder()) {
            ok = decoder->Decode(entry.payload.data(), entry.value, c.FrameImage()) != 0 ? 1 : 0;
            if (!ok && decoder->OverMemoryBudget())
                c.CloseForMemoryBudget();
        }
    }
    if (ok && owner && owner->ProjectionHidden())
        owner->PostShowProjection();
    entry.payload = {};
    if (ok && owner)
        owner->SetRepaint();
    return ok;
}
