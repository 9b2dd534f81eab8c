#pragma once
// CDecodeThread: decodes the queued frames of every channel on one worker thread, so that neither the network
// handling nor the drawing on the main thread waits for the codec.
//
// Each pass walks the channel list in slot order and decodes at most one frame per live channel, so several
// presenters' frames interleave one by one; then it sleeps 5 ms. Every queued frame is decoded, in arrival order
// (delta frames build on the frames before them). Stop() asks the loop to end (tested once per pass) and joins it;
// it must have returned before the channel list or the owner window is destroyed.

#include <atomic>
#include <chrono>
#include <thread>

class ChannelList;
class StationChannel;

// What the decode thread asks of the projection window. Called on the decode thread while it holds the list lock:
// none of these may wait for the main thread.
class DecodeThreadOwner {
public:
    virtual bool ProjectionHidden() const = 0;
    // Asks the main thread to show the projection window (posted, never waited for).
    virtual void PostShowProjection() = 0;
    virtual void SetRepaint() = 0;

protected:
    ~DecodeThreadOwner() = default;
};

class CDecodeThread {
public:
    static constexpr std::chrono::milliseconds kPause{5};

    explicit CDecodeThread(ChannelList& channels);
    ~CDecodeThread(); // stops and joins
    CDecodeThread(const CDecodeThread&) = delete;
    CDecodeThread& operator=(const CDecodeThread&) = delete;

    // Set before Start.
    void SetOwner(DecodeThreadOwner* owner) { m_owner = owner; }
    // Starts the loop at once; 1 on success (also when it already runs), 0 when no thread could be made.
    int Start();
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // One pass over the list: returns the number of frames decoded successfully.
    int RunPass();
    // Decodes the oldest queued frame of c: 1 when it decoded, 0 when it failed, -1 when there was nothing to do.
    static int DecodeStep(StationChannel& c, DecodeThreadOwner* owner);

private:
    void Loop();

    ChannelList& m_channels;
    DecodeThreadOwner* m_owner = nullptr;
    std::atomic<int> m_stopRequested{0};
    std::thread m_thread;
};
