#include "presenter/CScrThread.h"

#include "common/net/WireProtocol.h"
#include "common/text/PresenterMessages.h"
#include "presenter/CapturePacing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

CScrThread::CScrThread(CaptureSource& source, FrameEncoder& encoder, CaptureHost& host, CaptureClock& clock)
    : m_source(source), m_encoder(encoder), m_host(host), m_clock(clock), m_grabber(source, clock) {}

CScrThread::~CScrThread() {
    if (!m_worker.joinable())
        return;
    // The worker finishes the item in hand; whatever else waits is dropped.
    m_mailbox.Close();
    m_worker.join();
}

int CScrThread::StartThread() {
    m_startup = std::promise<int>();
    std::future<int> done = m_startup.get_future();
    if (!m_worker.joinable()) {
        m_worker = std::thread([this] { Run(); });
        m_workerStarted.store(1);
    }
    // The start-up work goes before anything queued, and is done before this returns, so that what the main
    // thread writes afterwards (the probe's quality) is not overwritten by it.
    m_mailbox.PostFirst(kStartupWork);
    return done.get();
}

int CScrThread::PostThreadMessage(int parameter) {
    if (!m_workerStarted.load())
        return 0;
    if (parameter == kTickCommand) {
        PostTick();
    } else {
        m_commandsQueued.fetch_add(1);
        m_mailbox.Post(parameter);
    }
    return 1;
}

void CScrThread::PostTick() {
    // Counted before it is queued, so the worker never takes a tick it has not counted.
    m_ticksQueued.fetch_add(1);
    m_mailbox.Post(kTickCommand);
}

int CScrThread::FramesInFlight() {
    const FrameSink* c = m_host.CurrentConnection();
    return c && c->IsConnected() ? int(std::min<uint32_t>(c->FramesInFlight(), 1u << 30)) : 0;
}

int CScrThread::FreeTicks() {
    return std::max(m_sendWindow.load() - FramesInFlight() - m_ticksQueued.load(), 0);
}

void CScrThread::KeepGoing() {
    if (FreeTicks() > 0)
        PostTick();
}

void CScrThread::SetQuality(int quality) {
    std::lock_guard<std::mutex> lock(m_paramsLock);
    m_params.quality = quality;
}

scv2::EncoderParameters CScrThread::Parameters() const {
    std::lock_guard<std::mutex> lock(m_paramsLock);
    return m_params;
}

void CScrThread::SetKeyFrameFlag(int value) {
    std::lock_guard<std::mutex> lock(m_paramsLock);
    m_params.keyFrame = value;
}

void CScrThread::ForceKeyFrame() {
    SetKeyFrameFlag(1);
    m_resetRequested.store(1);
}

void CScrThread::SetRegionEncoder(std::unique_ptr<RegionVideoEncoder> encoder) {
    m_regions = encoder ? std::make_unique<VideoRegionSender>(std::move(encoder)) : nullptr;
}

void CScrThread::SetMonitor(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        m_monitorName = name;
    }
    m_monitorChosen.store(1);
}

// On the worker: the grabber is the worker's alone.
void CScrThread::ApplyMonitorChoice() {
    if (!m_monitorChosen.exchange(0))
        return;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        name = m_monitorName;
    }
    if (!m_grabber.PresentMonitor(name))
        m_host.MonitorGivenUp(name);
    // Another rectangle is another picture: the station starts over from a key frame.
    RequestKeyFrame();
}

void CScrThread::Run() {
    while (const std::optional<int> taken = m_mailbox.Take()) {
        const int item = *taken;
        if (item == kStartupWork) {
            StartupWork();
            continue;
        }
        if (item == kTickCommand)
            m_ticksQueued.fetch_sub(1);
        else
            m_commandsQueued.fetch_sub(1);
        HandleCommand(item);
    }
}

void CScrThread::StartupWork() {
    m_encoder.Prepare();
    {
        std::lock_guard<std::mutex> lock(m_paramsLock);
        m_params.codingType = kStartParameters.codingType;
        m_params.photo = kStartParameters.photo;
        m_params.quality = kStartParameters.quality;
        m_params.halfSize = kStartParameters.halfSize;
        m_params.keyFrame = kStartParameters.keyFrame;
    }
    ApplyMonitorChoice();
    const bool built = m_grabber.Build();
    m_pacingFactor.store(capture_pacing::PacingFactor(m_maxCpuLoad.load(), m_source.ProcessorCount()));
    // Only here: a frame rate written later takes effect at the next start.
    m_frameInterval.store(capture_pacing::FrameInterval(m_frameRate.load()));
    m_startup.set_value(built ? 1 : 0);
}

void CScrThread::HandleCommand(int parameter) {
    switch (parameter) {
    case kStartCommand: {
        // Fresh ticks for those that were lost (an acknowledgement that came while not running, a tick that ended
        // without a connection), never more than the window holds beside the frames still waiting for the station.
        for (int i = FreeTicks(); i > 0; --i)
            PostTick();
        m_framesEncoded.store(0);
        SetKeyFrameFlag(1);
        m_detailStep = 0;
        m_grabber.RefreshCursor();
        break;
    }
    case kTickCommand:
        Tick();
        break;
    default: // the stop command: the running flag is what ends the ticks
        break;
    }
}

void CScrThread::Tick() {
    m_captureBusy.store(1);
    if (!m_host.CaptureRunning()) {
        // A stopped capture's queued ticks end at once: a stop (and the program's end after Exit) waits for none
        // of them. Nothing posts ticks while the capture is stopped, so this never spins.
    } else if (FramesInFlight() >= m_sendWindow.load()) {
        // The window is full: this tick ends without a frame, and the next acknowledgement posts the next one.
    } else if (const Wait wait = AwaitChange(); wait != Wait::kGrab) {
        // Stopped while waiting: the tick dies out like one that found the running flag at 0. A command waiting
        // goes first, and the tick comes back after it.
        if (wait == Wait::kCommandWaiting)
            KeepGoing();
    } else {
        const uint32_t before = m_clock.ProcessMs();
        CaptureCycle();
        const int dt = int(m_clock.ProcessMs() - before);
        m_clock.SleepMs(capture_pacing::SleepAfterCycle(m_frameInterval.load(), m_pacingFactor.load(), dt));
    }
    m_captureBusy.store(0);
}

CScrThread::Wait CScrThread::AwaitChange() {
    if (!m_source.NoticesChanges())
        return Wait::kGrab;
    for (;;) {
        if (!m_host.CaptureRunning())
            return Wait::kStopped;
        if (m_commandsQueued.load() > 0)
            return Wait::kCommandWaiting;
        const FrameSink* c = m_host.CurrentConnection();
        if (m_grabNow || !c || !c->IsConnected() || m_host.CapturePaused() || Parameters().keyFrame == 1 ||
            m_resetRequested.load() || m_monitorChosen.load())
            return Wait::kGrab;
        const int waited = int(std::min<uint32_t>(m_clock.ProcessMs() - m_lastGrabMs, kStillFrameMs));
        if (waited >= kStillFrameMs)
            return Wait::kGrab;
        // In slices, so the pointer is looked at once per frame and a cleared running flag ends the wait soon.
        const int slice = std::clamp(std::min(m_frameInterval.load(), kIdleTickMs), 1, kStillFrameMs - waited);
        if (m_source.WaitForChange(slice) || m_grabber.PointerMoved())
            return Wait::kGrab;
    }
}

void CScrThread::RequestKeyFrame() {
    SetKeyFrameFlag(1);
    m_encoder.Reset();
}

void CScrThread::ApplyDetailStep(scv2::EncoderParameters& params) const {
    if (m_detailStep >= 1)
        params.edgeThreshold = std::min(params.edgeThreshold, kOversizeEdgeThreshold);
    if (m_detailStep >= 2)
        params.halfSize = 1;
}

void CScrThread::CaptureCycle() {
    if (m_host.CapturePaused()) {
        RequestKeyFrame();
        KeepGoing();
        return;
    }

    ApplyMonitorChoice();
    bool sizeChanged = false;
    m_lastGrabMs = m_clock.ProcessMs();
    const BandGrabber::Result grabbed = m_grabber.Grab(&sizeChanged);
    // A grab that did not fill the frame is tried again without waiting for a change.
    m_grabNow = grabbed != BandGrabber::Result::kGrabbed;
    if (sizeChanged)
        RequestKeyFrame();
    if (m_grabber.TakeLayoutFallback()) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(m_monitorLock);
            name = m_monitorName;
        }
        m_host.MonitorGivenUp(name);
    }
    if (grabbed != BandGrabber::Result::kGrabbed) {
        // A frame that is partly fresh and partly cleared would show black bands at the station until the next
        // full refresh; nothing is encoded, the surfaces are rebuilt (a failed build is tried again next time),
        // and the next grab refreshes everything.
        if (grabbed == BandGrabber::Result::kFailed)
            m_grabber.Build();
        if (FrameSink* c = m_host.CurrentConnection(); c && c->IsConnected())
            KeepGoing();
        return;
    }

    if (m_resetRequested.exchange(0)) {
        m_encoder.Reset();
        SetKeyFrameFlag(1);
    }
    scv2::EncoderParameters params = Parameters();
    ApplyDetailStep(params);
    const bool keyFrame = params.keyFrame == 1;
    m_encoder.SetParameters(params);
    // With video regions the SCV2 encoder codes the frame with the region filled flat, and the region goes after
    // it as H.264.
    FrameSink* sink = m_host.CurrentConnection();
    const bool regions = m_regions && sink && sink->TakesVideoRegions() && params.halfSize == 0;
    if (m_regions && !regions)
        m_regions->Forget();
    uint8_t changeMap[BandGrabber::kChangeMapSize];
    std::memcpy(changeMap, m_grabber.ChangeMap(), sizeof changeMap);
    CTPImage& picture = regions ? m_regions->Prepare(m_grabber.CurrentFrame(), changeMap, sizeof changeMap,
                                                     m_frameRate.load(), keyFrame)
                                : m_grabber.CurrentFrame();
    m_encoder.SetChangeMap(changeMap, BandGrabber::kChangeMapSize);

    bool sent = false;
    scv2::EncodedFrame frame;
    if (m_encoder.Encode(picture, frame)) {
        const int encoded = m_framesEncoded.fetch_add(1) + 1;
        SetKeyFrameFlag(0);
        FrameSink* c = m_host.CurrentConnection();
        if (c && c->IsConnected() && frame.length < kMaxFrameBytes) {
            // The region picture goes first: the station keeps it and draws it over this frame's flat fill before
            // it shows the frame.
            uint16_t type = 0;
            std::vector<uint8_t> message;
            if (regions && m_regions->TakeMessage(&type, &message) &&
                c->SendRegionMessage(type, message.data(), uint32_t(message.size())))
                m_statisticsBytes += message.size();
            if (c->SendFrame(keyFrame ? wire::kKeyFrame : wire::kDeltaFrame, frame.bytes.get(),
                             uint32_t(frame.length))) {
                sent = true;
                m_statisticsBytes += frame.length;
            }
        }
        if (!sent) {
            RequestKeyFrame(); // the station never saw this frame, so the next one must stand alone
            if (m_regions)
                m_regions->Forget();
        }
        if (c && c->IsConnected() && frame.length >= kMaxFrameBytes)
            m_detailStep = std::min(m_detailStep + 1, kOversizeSteps);
        frame.bytes.reset();
        if (encoded % kKeyFrameEvery == 0) {
            RequestKeyFrame();
            m_detailStep = 0;
        }
    } else {
        // The encoder's history may be ahead of the station's after a failed encode.
        RequestKeyFrame();
    }

    FrameSink* c = m_host.CurrentConnection();
    if (!c || !c->IsConnected())
        return;
    Statistics();
    if (!sent)
        KeepGoing();
}

void CScrThread::Statistics() {
    const uint32_t now = m_clock.ProcessMs();
    // A still screen sends a frame a second: its line comes after kStatisticsMs rather than 20 s.
    if (++m_statisticsTicks < kStatisticsTicks && uint32_t(now - m_statisticsStart) < kStatisticsMs)
        return;
    const double dt = std::max(1.0, double(uint32_t(now - m_statisticsStart)));
    char text[512];
    std::snprintf(text, sizeof text, PresenterMessages().lookup("fpsinfo").c_str(), m_statisticsTicks * 1000.0 / dt,
                  double(m_statisticsBytes) * 8.192 / dt);
    m_statusText = text;
    m_host.PostStatusText(m_statusText);
    m_statisticsTicks = 0;
    m_statisticsBytes = 0;
    m_statisticsStart = now;
}
