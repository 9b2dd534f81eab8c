#pragma once
// The grab of one frame: the whole desktop in bands of 128 rows, straight into the current frame's rows, with the
// cursor drawn in, and a change map of the block rows that differ from the previous frame. Unchanged rows cost a
// compare and nothing else; every 8000 ms at the latest a grab marks everything, which repairs any divergence.
// When the source knows which rows changed (a compositor's damage regions), the bands without damage and away
// from the cursor are not read at all, so an unchanged screen costs nothing but the cursor's bands.
//
// Between grabs the current and the previous frame hold the same rows; a grab copies only the rows that differ into
// both. So whoever reads the current frame (the encoder) may use the pixels' fourth byte as scratch but must not
// change their colours.
//
// With a monitor chosen, only its rectangle is grabbed and the cursor is drawn relative to it; any change of the
// monitor layout (the list of monitors or the desktop size) goes back to the whole desktop.
//
// State that lives as long as the capture thread (grab counter, time of the last full refresh) is kept here and is
// not reset between connections.

#include "common/capture/CaptureClock.h"
#include "common/capture/CaptureSource.h"
#include "common/image/CTPImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class BandGrabber {
public:
    static constexpr int kBandRows = 128;
    static constexpr int kBlockRows = 16;
    static constexpr int kChangeMapSize = 256;
    // The change map covers 256 block rows, so no more rows than these are captured.
    static constexpr int kMaxRows = kChangeMapSize * kBlockRows;
    static constexpr uint32_t kFullRefreshMs = 8000;
    static constexpr uint32_t kCursorRefreshGrabs = 8;
    // Cursor height assumed when choosing the bands to draw it into; a taller image counts with its own height.
    static constexpr int kCursorRows = 32;

    enum class Result {
        kGrabbed,    // the current frame and the change map are filled
        kFailed,     // a band could not be read; the frame holds what was read so far
        kNoSurfaces, // the surfaces for the present desktop size could not be built; the frame holds no pixels
    };

    BandGrabber(CaptureSource& source, CaptureClock& clock) : m_source(source), m_clock(clock) {}
    BandGrabber(const BandGrabber&) = delete;
    BandGrabber& operator=(const BandGrabber&) = delete;

    // Builds the surfaces and a zeroed current frame for the present desktop size. false on failure (the frame
    // then holds no pixels).
    bool Build();
    // Fetches the cursor image now (at a start command; grabs refresh it every 8th time themselves).
    void RefreshCursor();
    // One grab. *sizeChanged becomes true when the desktop size changed and the surfaces were rebuilt, so the
    // caller must send a key frame.
    Result Grab(bool* sizeChanged);
    // From the next grab on, grabs only the monitor of this name (empty: the whole desktop, "All monitors").
    // false when the display reports no such monitor within the desktop; the whole desktop is grabbed then.
    bool PresentMonitor(const std::string& name);
    // The monitor being grabbed, or none for the whole desktop.
    const std::optional<MonitorArea>& PresentedMonitor() const { return m_monitor; }
    // True once after a grab that went back to the whole desktop because the monitor layout changed.
    bool TakeLayoutFallback() {
        const bool fellBack = m_layoutFallback;
        m_layoutFallback = false;
        return fellBack;
    }
    // Asks the source where the pointer is now: true when it is elsewhere than at the last grab (or has appeared
    // or gone), so the cursor drawn into the frame is out of date. Damage never reports pointer moves.
    bool PointerMoved();
    // Makes the next grab mark every band and copy the whole frame into the previous frame.
    void ForgetPreviousFrame() { m_previous.Free(); }

    const CTPImage& CurrentFrame() const { return m_current; }
    CTPImage& CurrentFrame() { return m_current; }
    const CTPImage& PreviousFrame() const { return m_previous; }
    const uint8_t* ChangeMap() const { return m_changeMap; }
    int DesktopWidth() const { return m_builtWidth; }
    int DesktopHeight() const { return m_builtHeight; }
    bool LastGrabCompared() const { return m_lastCompared; }
    // How many bands the last grab read (the others were unchanged by the source's damage regions).
    int LastBandsRead() const { return m_lastBandsRead; }

private:
    // The rectangle grabbed for a desktop of this size: the presented monitor's, or the whole desktop.
    MonitorArea CaptureArea(int desktopWidth, int desktopHeight) const;
    bool LayoutChanged(int desktopWidth, int desktopHeight);
    bool BuildFor(const MonitorArea& area);
    bool GrabBand(int index, int top, int rows, bool compare, bool drawCursor, int cursorLeft, int cursorTop);
    // Whether a band must be read although the damage regions leave it alone: the cursor is drawn over it now or
    // was in the previous grab.
    bool CursorReaches(int top, int rows, bool drawCursor, int cursorTop) const;

    CaptureSource& m_source;
    CaptureClock& m_clock;
    CTPImage m_current;
    CTPImage m_previous;
    uint8_t m_changeMap[kChangeMapSize] = {};
    int m_builtLeft = 0;
    int m_builtTop = 0;
    int m_builtWidth = 0;
    int m_builtHeight = 0;
    std::optional<MonitorArea> m_monitor;
    // The layout the monitor was chosen in; any difference from it ends the choice.
    std::vector<MonitorArea> m_layout;
    int m_layoutDesktopWidth = 0;
    int m_layoutDesktopHeight = 0;
    bool m_layoutFallback = false;
    CursorImage m_cursor;
    uint32_t m_grabCounter = 0;
    uint32_t m_lastFullRefresh = 0;
    bool m_lastCompared = false;
    int m_lastBandsRead = 0;
    // The rows the cursor was drawn into by the previous grab; none when it was not drawn.
    int m_drawnCursorTop = 0;
    int m_drawnCursorRows = 0;
    // Where the last grab found the pointer; unknown before the first grab.
    bool m_pointerKnown = false;
    int m_pointerX = 0;
    int m_pointerY = 0;
};
