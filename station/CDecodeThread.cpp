#include "station/CDecodeThread.h"

#include "common/codec/VideoRegionMessage.h"

#include "station/ChannelList.h"
#include "station/StationChannel.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <time.h>

namespace {

// The calling thread's processor time: what a decode cost the station, whatever else the machine runs.
int64_t ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

} // namespace

DecodeSignal& StationDecodeSignal() {
    static DecodeSignal signal;
    return signal;
}

CDecodeThread::CDecodeThread(ChannelList& channels, int workers, DecodeSignal& signal)
    : m_channels(channels), m_signal(signal) {
    if (workers <= 0)
        workers = int(std::max(1u, std::thread::hardware_concurrency()));
    m_workers = std::min(workers, kMaxWorkers);
}

CDecodeThread::~CDecodeThread() {
    Stop();
}

int CDecodeThread::Start() {
    if (!m_threads.empty())
        return 1;
    m_stopRequested.store(0);
    try {
        for (int i = 0; i < m_workers; ++i)
            m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        if (m_threads.empty())
            return 0; // with at least one worker every frame is still decoded
    }
    return 1;
}

void CDecodeThread::Stop() {
    m_stopRequested.store(1);
    m_signal.Notify();
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
}

void CDecodeThread::Work() {
    pthread_setname_np(pthread_self(), "orvane-decode"); // tells the threads apart in top and /proc
    while (m_stopRequested.load() == 0) {
        // The count is read before looking, so a frame queued after the look wakes the wait at once.
        const uint64_t seen = m_signal.Count();
        if (DecodeOne())
            continue;
        if (m_stopRequested.load() != 0)
            break;
        m_signal.WaitPast(seen, kIdleLook);
    }
}

bool CDecodeThread::DecodeOne() {
    std::shared_ptr<ChannelDecoding> decoding;
    QueuedMessage entry;
    {
        // Under the list lock only to find the channel and take its frame: purge may free the channel during the
        // decode, and the decoder and the pictures live on in `decoding` until it is done.
        std::lock_guard<std::mutex> guard(m_channels.Lock());
        const int n = m_channels.Count();
        const unsigned start = m_nextSlot.fetch_add(1);
        const int64_t nowMs = StationChannel::SteadyMs();
        for (int k = 0; k < n && !decoding; ++k) {
            const int i = int((start + unsigned(k)) % unsigned(n));
            StationChannel* c = m_channels.Channel(i);
            // A channel over its decode budget waits until it has earned more (the idle look comes back for it).
            if (!c || !m_channels.Alive(i) || c->Queues().FrameCount() == 0 || c->Decoding().cost.Throttled(nowMs) ||
                !c->Decoding().TryClaim())
                continue;
            if (c->Queues().TakeFrame(&entry))
                decoding = c->SharedDecoding();
            else
                c->Decoding().Release();
        }
    }
    if (!decoding)
        return false;
    DecodeClaimed(*decoding, entry, m_owner);
    decoding->Release();
    return true;
}

int CDecodeThread::RunPass() {
    int decoded = 0;
    for (int i = 0;; ++i) {
        std::lock_guard<std::mutex> guard(m_channels.Lock());
        if (i >= m_channels.Count())
            break;
        StationChannel* c = m_channels.Channel(i);
        if (c && m_channels.Alive(i) && c->Queues().FrameCount() > 0 &&
            !c->Decoding().cost.Throttled(StationChannel::SteadyMs()) && DecodeStep(*c, m_owner) == 1)
            ++decoded;
    }
    return decoded;
}

int CDecodeThread::DecodeStep(StationChannel& c, DecodeThreadOwner* owner) {
    if (!c.Connected())
        return -1;
    ChannelDecoding& decoding = c.Decoding();
    if (!decoding.TryClaim())
        return -1;
    QueuedMessage entry;
    int result = -1;
    if (c.Queues().TakeFrame(&entry))
        result = DecodeClaimed(decoding, entry, owner);
    decoding.Release();
    return result;
}

int CDecodeThread::DecodeClaimed(ChannelDecoding& decoding, QueuedMessage& entry, DecodeThreadOwner* owner) {
    // The entry left the queue before decoding, so a close on the main thread that clears the queue cannot free
    // the payload under the decoder. It is released after the decode all the same, success or not.
    const auto started = std::chrono::steady_clock::now();
    const int64_t cpuStarted = ThreadCpuUs();
    ChannelPictures& pictures = decoding.pictures;
    const bool holdsLastFrame = pictures.Prepare();
    const std::vector<uint8_t>* changed = nullptr;
    int ok = 0;
    FrameDecoder* decoder = decoding.decoder.get();
    if (decoder && (entry.type == video_region::kRegionPicture || entry.type == video_region::kRegionEnded)) {
        // Taken for the frame after it; a region that drew nothing now leaves the picture as it was.
        ok = decoder->DecodeRegion(entry.type, entry.payload.data(), entry.value, pictures.Back(), &changed) != 0;
        if (!ok)
            return 0;
    } else if (decoder) {
        ok = decoder->DecodeKept(entry.payload.data(), entry.value, pictures.Back(), holdsLastFrame, &changed) != 0 ? 1
                                                                                                                    : 0;
    }
    if (ok) {
        pictures.Publish(changed);
    } else if (!changed || std::find(changed->begin(), changed->end(), uint8_t(1)) != changed->end()) {
        // A frame that stopped part way shows what it drew, as a single picture would.
        pictures.Publish(nullptr);
    }
    decoding.cost.Charge(entry.value, ThreadCpuUs() - cpuStarted, StationChannel::SteadyMs());
    decoding.decodeMicroseconds.fetch_add(uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()));
    (ok ? decoding.decodedFrames : decoding.failedFrames).fetch_add(1);
    if (ok)
        decoding.failedInRow.store(0);
    else
        decoding.failedInRow.fetch_add(1);
    if (!ok && decoding.decoder && decoding.decoder->OverMemoryBudget())
        decoding.overMemoryBudget.store(1);
    if (ok && owner && owner->ProjectionHidden())
        owner->PostShowProjection();
    entry.payload = {};
    if (ok && owner)
        owner->SetRepaint();
    return ok;
}
