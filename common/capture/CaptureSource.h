#pragma once
// The screen as the capture thread sees it: a desktop of some size whose rows can be copied into 32-bit top-down
// pixel rows, the pointer position and the current cursor image. The X11 root window (XcbCaptureSource) and a
// screen-cast stream (StreamCaptureSource, behind the portal's PortalCaptureSource) implement it; tests of the
// capture logic may substitute their own. What the main thread asks of the display goes through the backend's
// DisplayControl instead.
//
// Lifecycle: BuildSurfaces(w, h) before the first GrabRows and again whenever DesktopSize reports another size;
// each frame is BeginFrame, then GrabRows band by band from the top. A backend that reports damage (FrameDamage)
// is asked for only the bands that need reading, still from the top.
//
// Threads: the capture thread makes every call but one, so a backend needs no lock for its surfaces. The exception
// is DesktopSize, which a backend's DisplayControl may also ask from the main thread when the source is its only
// way to know the size (the portal's, whose StreamCaptureSource answers under its lock); the X11 display control
// asks the X server through connections of its own and leaves its source to the capture thread. A source fed by
// another thread (the stream's pictures arriving on PipeWire's thread) guards what it shares with that thread
// itself.

#include "common/capture/DamageRows.h"
#include "common/image/CPixel.h"

#include <cstdint>
#include <string>
#include <vector>

// The cursor as it is on the screen: premultiplied ARGB words (0xAARRGGBB), row-major, width * height of them.
// Its top-left corner goes at the pointer position minus the hot spot.
struct CursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> argb;

    bool empty() const { return width <= 0 || height <= 0 || argb.size() < size_t(width) * size_t(height); }
};

// One monitor of the desktop as the display reports it: its name and its rectangle in desktop coordinates.
struct MonitorArea {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const MonitorArea&) const = default;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Present desktop size in pixels; false when the display cannot be asked.
    virtual bool DesktopSize(int& width, int& height) = 0;
    // Makes whatever the grabs of a width x height desktop need, releasing earlier surfaces. false on failure.
    virtual bool BuildSurfaces(int width, int height) = 0;
    // As BuildSurfaces, for the width x height rectangle of the desktop whose top-left corner is (left, top): the
    // rows GrabRows reads then count from that top and start at that left. A backend that reads only whole
    // desktops refuses any other rectangle.
    virtual bool BuildSurfacesAt(int left, int top, int width, int height) {
        return left == 0 && top == 0 && BuildSurfaces(width, height);
    }
    // The monitors the display reports now, in its order; empty when it reports none.
    virtual std::vector<MonitorArea> Monitors() { return {}; }
    // Announces that the whole desktop is about to be read in bands of bandRows rows from the top, so a backend
    // can ask for all of them at once and the caller works on one band while the next one arrives.
    virtual void BeginFrame(int bandRows) { (void)bandRows; }
    // After BeginFrame: the rows of the grabbed rectangle that may differ from the picture the previous
    // BeginFrame read, when the backend knows them (a compositor's damage regions). Null when it does not know;
    // every row is then compared.
    virtual const DamageRows* FrameDamage() { return nullptr; }
    // Change notices: a backend that hears of changes to the screen (X11 DAMAGE events, a stream's damage) lets
    // the capture thread sleep through an unchanged screen instead of grabbing it. True when it does.
    virtual bool NoticesChanges() { return false; }
    // Waits up to timeoutMs for a change to the grabbed rectangle since the last BeginFrame (or a pointer move the
    // backend learns of); true as soon as there is one, at once when one is already pending. A backend without
    // notices answers true at once, so every call grabs.
    virtual bool WaitForChange(int timeoutMs) {
        (void)timeoutMs;
        return true;
    }
    // The pixels of desktop rows [top, top + rows): rows * width pixels, stride width, top-down, 32 bits each, in
    // the backend's own band surface. They stay valid and may be drawn on until the next GrabRows, BeginFrame or
    // BuildSurfaces. Null on failure.
    virtual CPixel* GrabRows(int top, int rows) = 0;
    // Pointer position in desktop coordinates; false when unknown.
    virtual bool PointerPosition(int& x, int& y) = 0;
    // The cursor shown right now, whichever program set it; an empty image when there is none.
    virtual CursorImage QueryCursor() = 0;
    virtual int ProcessorCount() = 0;
};
