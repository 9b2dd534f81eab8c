#pragma once
// The display as the presenter's main thread sees it, beside the CaptureSource the capture thread reads: the
// monitors it reports, the size of its screen, a change of its mode to another size and the way back to the mode
// that was there before, and which of these the backend can do at all. An X server can do all of them; a screen cast
// through the desktop portal knows its size alone (the desktop's dialog chose the monitor, and nothing outside the
// compositor sets its mode).
//
// Threads: the main thread only. A backend asks its display through connections of its own, never through the
// capture source's, which belongs to the capture thread.

#include "common/capture/CaptureSource.h"

#include <string>
#include <vector>

struct DisplayCapabilities {
    // Monitors() names the monitors with their rectangles.
    bool listsMonitors = false;
    // The capture can present one of those monitors alone (the capture source builds surfaces for its rectangle).
    bool presentsOneMonitor = false;
    // ChangeMode can succeed; without it a screen larger than the projector's is told so without a question.
    bool changesMode = false;
    // Without presentsOneMonitor: the rest of a sentence that begins "--monitor NAME", telling why the name is not
    // used.
    std::string monitorChoiceNote;
};

class DisplayControl {
public:
    virtual ~DisplayControl() = default;

    virtual DisplayCapabilities Capabilities() const = 0;
    // The monitors the display reports now, in its order; empty when it reports none or cannot list them.
    virtual std::vector<MonitorArea> Monitors() = 0;
    // The size of the whole desktop in pixels; false when the display cannot be asked.
    virtual bool ScreenSize(int& width, int& height) = 0;
    // Sets the display to a mode of width x height. The first change that succeeds saves the mode it replaced, and
    // later ones keep that, so that RestoreMode puts back the user's own mode. false when the display cannot or
    // will not.
    virtual bool ChangeMode(int width, int height) = 0;
    // Puts back the saved mode and forgets it; false when no mode was saved or the display refused.
    virtual bool RestoreMode() = 0;
    // At start: puts back a mode an earlier run changed and never put back (it was killed or crashed), when the
    // screen still shows the mode that run set; a screen set otherwise since is left as it is. True when it put a
    // mode back. A backend that keeps no such note does nothing.
    virtual bool RestoreAfterCrash() { return false; }
};
