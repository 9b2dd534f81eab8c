/*
 * Serves capture calls from a fast source while it works and from a fallback otherwise, so the
 * caller sees a single source. The rectangle of the last build is remembered and built again in
 * whichever source takes over. After BeginFrame and after a failed GrabRows, the fast source's
 * state decides whether to go on, reopen it or switch. While the fallback serves, BeginFrame tries
 * the fast source again at intervals. Desktop size, monitors and processor count come from the
 * fallback in either case, so it must exist, whereas the fast source may be null.
 */
#include "common/capture/FallbackCaptureSource.h"

FallbackCaptureSource::FallbackCaptureSource(std::unique_ptr<SwitchableCaptureSource> fast,
                                             std::unique_ptr<CaptureSource> fallback, Clock clock)
    : m_fast(std::move(fast)), m_fallback(std::move(fallback)), m_clock(std::move(clock)) {
    m_usingFast = m_fast && m_fast->CurrentState() == SwitchableCaptureSource::State::Ready;
    if (!m_usingFast)
        m_nextTry = Now() + kRetryInterval;
}

std::chrono::steady_clock::time_point FallbackCaptureSource::Now() const {
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

CaptureSource& FallbackCaptureSource::Current() {
    if (m_usingFast)
        return *m_fast;
    return *m_fallback;
}

bool FallbackCaptureSource::Rebuild(CaptureSource& source) {
    // Before the first build there is no rectangle to make surfaces for, so a switch then succeeds
    // without touching the source.
    if (!m_built)
        return true;
    return source.BuildSurfacesAt(m_left, m_top, m_width, m_height);
}

// Makes one source current, rebuilds its surfaces and requests a full compare. A move to the fast
// source that fails to build ends on the fallback and counts as two switches.
void FallbackCaptureSource::Use(bool fast) {
    if (fast != m_usingFast)
        ++m_switches;
    m_usingFast = fast;
    m_compareAll = true;
    m_reopens = 0;
    if (!fast)
        m_nextTry = Now() + kRetryInterval;
    if (!Rebuild(Current()) && fast) {
        // The fast source could not make surfaces of this size: the fallback serves.
        m_usingFast = false;
        ++m_switches;
        m_nextTry = Now() + kRetryInterval;
        Rebuild(*m_fallback);
    }
}

void FallbackCaptureSource::AfterFastCall() {
    if (!m_usingFast)
        return;
    switch (m_fast->CurrentState()) {
    case SwitchableCaptureSource::State::Ready:
        m_reopens = 0;
        return;
    case SwitchableCaptureSource::State::Lost:
        // The count survives a successful reopen and returns to zero only when a later check finds
        // the source Ready, or at a switch. A source lost again straight after each reopen
        // therefore ends on the fallback instead of being reopened forever.
        while (m_reopens < kReopenAttempts) {
            ++m_reopens;
            if (m_fast->Reopen() && Rebuild(*m_fast)) {
                m_compareAll = true;
                return;
            }
        }
        Use(false);
        return;
    case SwitchableCaptureSource::State::Unavailable:
        Use(false);
        return;
    }
}

bool FallbackCaptureSource::DesktopSize(int& width, int& height) {
    return m_fallback->DesktopSize(width, height);
}

bool FallbackCaptureSource::BuildSurfaces(int width, int height) {
    return BuildSurfacesAt(0, 0, width, height);
}

bool FallbackCaptureSource::BuildSurfacesAt(int left, int top, int width, int height) {
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    m_built = true;
    m_compareAll = true;
    if (m_usingFast) {
        if (m_fast->BuildSurfacesAt(left, top, width, height))
            return true;
        Use(false);
        // Use has already built the fallback but drops the result; this build supplies the answer
        // for the caller.
        return m_fallback->BuildSurfacesAt(left, top, width, height);
    }
    return m_fallback->BuildSurfacesAt(left, top, width, height);
}

std::vector<MonitorArea> FallbackCaptureSource::Monitors() {
    return m_fallback->Monitors();
}

void FallbackCaptureSource::BeginFrame(int bandRows) {
    if (!m_usingFast && m_fast && Now() >= m_nextTry) {
        // Set before the attempt, so a failed Reopen also waits a whole interval instead of being
        // repeated at every frame.
        m_nextTry = Now() + kRetryInterval;
        if (m_fast->Reopen())
            Use(true);
    }
    if (m_usingFast) {
        m_fast->BeginFrame(bandRows);
        AfterFastCall();
        if (m_usingFast)
            return;
    }
    m_fallback->BeginFrame(bandRows);
}

const DamageRows* FallbackCaptureSource::FrameDamage() {
    if (m_compareAll) {
        // The first frame after a build or a switch: nothing the source knows covers what was shown before.
        m_compareAll = false;
        return nullptr;
    }
    return Current().FrameDamage();
}

CPixel* FallbackCaptureSource::GrabRows(int top, int rows) {
    if (m_usingFast) {
        CPixel* pixels = m_fast->GrabRows(top, rows);
        if (pixels)
            return pixels;
        AfterFastCall();
        // Still on the fast source means it was reopened or reports Ready, so the same band is
        // tried once more; a second null goes to the caller.
        if (m_usingFast)
            return m_fast->GrabRows(top, rows);
        // The fallback's surfaces are new: it has not begun a frame.
        m_fallback->BeginFrame(rows);
    }
    return m_fallback->GrabRows(top, rows);
}

bool FallbackCaptureSource::PointerPosition(int& x, int& y) {
    return Current().PointerPosition(x, y);
}

CursorImage FallbackCaptureSource::QueryCursor() {
    return Current().QueryCursor();
}

int FallbackCaptureSource::ProcessorCount() {
    return m_fallback->ProcessorCount();
}
