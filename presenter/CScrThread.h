#pragma once
// CScrThread: the presenter's screen worker. One tick = grab the desktop in 128-row bands with the cursor, mark the
// changed block rows, encode, send the frame as a key frame (type 3) or a delta frame (type 4); then sleep to keep
// the frame rate and the CPU budget. Every frame sent uses up a tick and every frame acknowledgement posts one.
// No more frames than the send window are unacknowledged on the connection at any moment: a tick that finds the
// window full ends without a frame, and a start command seeds only the ticks the window lacks (the window less the
// frames in flight and the ticks already queued). Every 20 ticks (or 2 s) the frames-per-second line goes to the main
// window.
//
// With a backend that notices changes (X11 DAMAGE, a stream's damage), a tick first waits for one: a change to a
// screen that was still is grabbed at once, while a screen that keeps changing is grabbed once per frame interval
// (the sleep after each cycle holds the rate), and an unchanged screen is grabbed only once every kStillFrameMs, so
// the station still gets a frame (an empty delta) at least that often and the grabber's periodic full refresh
// still comes round. The pointer is asked for once per slice of the wait, since damage does not report its moves.
//
// Lifecycle: constructed once for the process. StartThread on every successful connection (the worker is started
// the first time and reused after); start command 1 seeds the ticks (a full window on a fresh connection, and
// after that only what lost ticks left free: a restart while frames wait for the station sends no more of them) and
// asks for a key frame; clearing the running flag lets the ticks die out.
// The destructor stops and joins the worker (the program itself never needs to).
//
// Threads: ticks and everything they touch (grabber, encoder) run on the worker. The main thread writes the four
// settings, posts commands and calls ForceKeyFrame, whose encoder reset the worker carries out before its next
// encode. The encoder settings are under one lock, since both threads write them (the main thread the quality and
// the key-frame flag); every other shared word has one writer.

#include "common/capture/BandGrabber.h"
#include "common/capture/CaptureClock.h"
#include "common/capture/CaptureSource.h"
#include "presenter/FrameEncoder.h"
#include "presenter/VideoRegionSender.h"

#include "common/codec/ScreenEncoder.h"
#include "common/thread/Mailbox.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>

// Where frames go: the presenter's current connection.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual int IsConnected() const = 0;
    // Sends with compress flag 0 and extra value 0; 0 when the message could not be built.
    virtual int SendFrame(uint16_t type, const uint8_t* bytes, uint32_t length) = 0;
    // Frames sent on this connection that the station has not acknowledged yet; 0 on a new connection. Only
    // SendFrame makes it grow, so the capture thread that sends can rely on what it read.
    virtual uint32_t FramesInFlight() const = 0;
    // Whether both ends announced video regions on this connection, so region messages may go beside the frames.
    virtual bool TakesVideoRegions() const { return false; }
    // A region message (not a frame: not counted, never acknowledged), sent like the frames; 0 when it was not.
    virtual int SendRegionMessage(uint16_t type, const uint8_t* bytes, uint32_t length) {
        (void)type, (void)bytes, (void)length;
        return 0;
    }
};

// The presenter around the capture thread, as the worker thread sees it: the flags it reads, the connection it sends
// to, and the two things it reports.
class CaptureHost {
public:
    virtual ~CaptureHost() = default;
    virtual int CaptureRunning() = 0; // the presenter state's running flag
    virtual int CapturePaused() = 0;  // the paused flag
    // Where frames go, or null for nowhere. The presenter keeps one connection object for the whole process and
    // connects it afresh only while running is 0 and capture busy is 0; a frame is sent only while it is connected.
    virtual FrameSink* CurrentConnection() = 0;
    // The frames-per-second line for the main window's status text; the window gets its own copy.
    virtual void PostStatusText(const std::string& text) = 0;
    // The monitor chosen with SetMonitor gave way to the whole desktop: the display has no such monitor, or the
    // monitor layout changed. Called on the worker thread.
    virtual void MonitorGivenUp(const std::string& name) { (void)name; }
};

class CScrThread {
public:
    static constexpr int kStartCommand = 1;
    static constexpr int kStopCommand = 2;
    static constexpr int kTickCommand = 3;
    static constexpr uint32_t kMaxFrameBytes = 700000; // frames of this size or more are not sent
    static constexpr int kKeyFrameEvery = 100;
    // A screen whose frames come out too large to send (smooth photos are coded pixel by pixel at the normal edge
    // threshold) would never reach the station. Each frame left unsent that way takes the encoding one step down:
    // first more blocks go to the photo coder, then the picture is also sent at half size. The periodic key frame
    // tries full detail again.
    static constexpr int kOversizeEdgeThreshold = 30;
    static constexpr int kOversizeSteps = 2;
    static constexpr int kStatisticsTicks = 20;
    // ... or after this long, whichever comes first.
    static constexpr uint32_t kStatisticsMs = 2000;
    static constexpr int kIdleTickMs = 100;
    // The longest an unchanged screen goes without a grab (and the station without a frame).
    static constexpr int kStillFrameMs = 1000;
    // The encoder settings a capture starts from: RGB 5-6-5 pixels with photo blocks at quality 95, full size, a
    // key frame first. The start-up work sets all but the edge threshold and the reserved value again.
    static constexpr scv2::EncoderParameters kStartParameters{.codingType = scv2::kCodingRgb565,
                                                              .photo = 1,
                                                              .quality = 95,
                                                              .halfSize = 0,
                                                              .keyFrame = 1,
                                                              .edgeThreshold = 110,
                                                              .reserved = 0};

    CScrThread(CaptureSource& source, FrameEncoder& encoder, CaptureHost& host,
               CaptureClock& clock = SystemCaptureClock());
    ~CScrThread();
    CScrThread(const CScrThread&) = delete;
    CScrThread& operator=(const CScrThread&) = delete;

    // Starts the worker if needed and runs the start-up work on it before returning: encoder prepared, coding
    // type, photo switch, quality, half size and key-frame flag as in kStartParameters, surfaces and current frame
    // built for the present desktop, pacing computed. 1 on success, 0 when the surfaces cannot be built (callers
    // may ignore it).
    int StartThread();
    // Posts a command to the worker: 1 (start), 2 (stop) or 3 (tick). 0 when the worker is not running.
    int PostThreadMessage(int parameter);
    // Ticks posted and not yet taken by the worker.
    int TicksQueued() const { return m_ticksQueued.load(); }
    // Key-frame flag = 1 and an encoder reset before the next encode.
    void ForceKeyFrame();

    // Written by the main thread: the Screen page's values before each connection, the probe's adaptations after.
    void SetMaxCpuLoad(int percent) { m_maxCpuLoad.store(percent); }
    void SetFrameRate(int fps) { m_frameRate.store(fps); }
    void SetSendWindow(int ticks) { m_sendWindow.store(ticks); }
    void SetQuality(int quality);
    // The monitor to present from the next start (or the next tick) on; empty: all monitors, the whole desktop.
    void SetMonitor(const std::string& name);
    // Before StartThread: moving photo-like regions go as H.264 through this encoder to stations that take them.
    void SetRegionEncoder(std::unique_ptr<RegionVideoEncoder> encoder);
    int MaxCpuLoad() const { return m_maxCpuLoad.load(); }
    int FrameRate() const { return m_frameRate.load(); }
    int SendWindow() const { return m_sendWindow.load(); }
    int Quality() const { return Parameters().quality; }
    // The settings the next encode starts from (before any step-down for frames too large to send).
    scv2::EncoderParameters Parameters() const;

    // 1 for the whole of a tick, its sleep included; the main thread waits for 0 before it replaces the connection.
    int CaptureBusy() const { return m_captureBusy.load(); }
    int FramesEncoded() const { return m_framesEncoded.load(); }
    int PacingFactor() const { return m_pacingFactor.load(); }
    int FrameInterval() const { return m_frameInterval.load(); }

private:
    static constexpr int kStartupWork = -1;

    void Run();
    void PostTick();
    // Frames in flight on the current connection, and what the send window leaves free beside them and the queued
    // ticks.
    int FramesInFlight();
    int FreeTicks();
    // A cycle that sent nothing keeps itself going, unless the window already has its ticks without it (more
    // were seeded or posted than it holds).
    void KeepGoing();
    void StartupWork();
    void HandleCommand(int parameter);
    void Tick();
    // Waits for a reason to grab: a change, a pointer move, a key frame to send, a pause, a lost connection, or
    // kStillFrameMs since the last grab (kGrab). It ends early without one when the running flag goes to 0
    // (kStopped) or a command is posted (kCommandWaiting: the tick gives way to it and is posted again).
    enum class Wait { kGrab, kStopped, kCommandWaiting };
    Wait AwaitChange();
    void CaptureCycle();
    void RequestKeyFrame();
    void SetKeyFrameFlag(int value);
    void ApplyDetailStep(scv2::EncoderParameters& params) const;
    void ApplyMonitorChoice();
    void Statistics();

    CaptureSource& m_source;
    FrameEncoder& m_encoder;
    CaptureHost& m_host;
    CaptureClock& m_clock;
    BandGrabber m_grabber;

    // Written by both threads: the main thread sets the quality and asks for key frames.
    mutable std::mutex m_paramsLock;
    scv2::EncoderParameters m_params = kStartParameters; // under m_paramsLock
    std::atomic<int> m_maxCpuLoad{90};
    std::atomic<int> m_frameRate{12};
    std::atomic<int> m_sendWindow{12};
    std::atomic<int> m_ticksQueued{0};
    std::atomic<int> m_commandsQueued{0}; // start and stop commands posted and not yet taken
    std::atomic<int> m_pacingFactor{0};
    std::atomic<int> m_frameInterval{83};
    std::atomic<int> m_framesEncoded{0};
    std::atomic<int> m_captureBusy{0};
    std::atomic<int> m_resetRequested{0};
    std::unique_ptr<VideoRegionSender> m_regions; // worker only once started
    int m_detailStep = 0; // worker only: 0 = full detail, up to kOversizeSteps after frames too large to send
    // Worker only: when the last grab began (m_clock's ProcessMs), and whether the next one must not wait.
    uint32_t m_lastGrabMs = 0;
    bool m_grabNow = true;

    std::mutex m_monitorLock;
    std::string m_monitorName;           // under m_monitorLock
    std::atomic<int> m_monitorChosen{0}; // 1 while a choice waits for the worker

    // Statistics, kept for the life of the process (a start command does not reset them).
    int m_statisticsTicks = 0;
    uint64_t m_statisticsBytes = 0;
    uint32_t m_statisticsStart = 0;
    std::string m_statusText;

    Mailbox<int> m_mailbox;      // commands, ticks and the start-up work
    std::promise<int> m_startup; // replaced by StartThread, fulfilled by the start-up work it posts
    std::atomic<int> m_workerStarted{0};
    std::thread m_worker;
};
