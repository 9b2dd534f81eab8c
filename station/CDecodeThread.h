#pragma once
// CDecodeThread: decodes the queued frames of every channel on worker threads of its own, so that neither the
// network handling nor the drawing on the main thread waits for the codec, and the decode of one channel never
// waits for another's.
//
// Up to one worker per processor (at most one per channel place) sleep until a frame is queued (DecodeSignal) and
// then take a channel that has frames and that no other worker holds: a channel's frames are decoded one after
// the other, in arrival order (delta frames build on the frames before them), and several channels at once. Each
// decoded frame is published to the channel's front picture (ChannelPictures) and reported to the owner. Stop()
// asks the workers to end and joins them; it must have returned before the channel list or the owner window is
// destroyed.

#include "station/DecodeSignal.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

class ChannelList;
class StationChannel;
struct ChannelDecoding;
struct QueuedMessage;

// What the decode threads ask of the projection window. Called on a decode thread: none of these may wait for
// the main thread.
class DecodeThreadOwner {
public:
    virtual bool ProjectionHidden() const = 0;
    // Asks the main thread to show the projection window (posted, never waited for).
    virtual void PostShowProjection() = 0;
    // A frame was decoded and published: compose soon, and send the acknowledgements it made due.
    virtual void SetRepaint() = 0;

protected:
    ~DecodeThreadOwner() = default;
};

class CDecodeThread {
public:
    // A worker with nothing to do looks again this often even without a signal (a channel that comes alive
    // again after 60 silent seconds queues nothing new).
    static constexpr std::chrono::milliseconds kIdleLook{50};
    static constexpr int kMaxWorkers = 4;

    // workers = 0: one per processor, at most kMaxWorkers.
    explicit CDecodeThread(ChannelList& channels, int workers = 0, DecodeSignal& signal = StationDecodeSignal());
    ~CDecodeThread(); // stops and joins
    CDecodeThread(const CDecodeThread&) = delete;
    CDecodeThread& operator=(const CDecodeThread&) = delete;

    // Set before Start.
    void SetOwner(DecodeThreadOwner* owner) { m_owner = owner; }
    // Starts the workers at once; 1 on success (also when they already run), 0 when no thread could be made.
    int Start();
    void Stop();
    bool Running() const { return !m_threads.empty(); }
    int Workers() const { return m_workers; }

    // One pass over the list on the calling thread: at most one frame of each live channel, in slot order. Returns
    // the number of frames decoded successfully.
    int RunPass();
    // Decodes the oldest queued frame of c on the calling thread: 1 when it decoded, 0 when it failed, -1 when
    // there was nothing to do (or another thread holds the channel).
    static int DecodeStep(StationChannel& c, DecodeThreadOwner* owner);

private:
    void Work();
    // Looks for a channel with work, claims it and decodes one frame; false when there was none.
    bool DecodeOne();
    static int DecodeClaimed(ChannelDecoding& decoding, QueuedMessage& entry, DecodeThreadOwner* owner);

    ChannelList& m_channels;
    DecodeSignal& m_signal;
    DecodeThreadOwner* m_owner = nullptr;
    int m_workers = 1;
    std::atomic<int> m_stopRequested{0};
    std::atomic<unsigned> m_nextSlot{0}; // where the next look starts, so that no channel is always last
    std::vector<std::thread> m_threads;
};
