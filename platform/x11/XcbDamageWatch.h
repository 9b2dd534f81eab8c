#pragma once
// Which parts of the X11 root window were drawn on, from the DAMAGE extension: a damage object on the root window
// (drawing into any window on it counts) whose events say that something changed, and whose accumulated region is
// taken out at the start of each grab and read back as rectangles. So an unchanged screen needs no grab at all,
// and a grab needs to read only the bands the region reaches.
//
// The events arrive on the capture source's connection among its other events; the source hands each one to
// TakeEvent. Damage outside the grabbed rectangle (another monitor's) does not count as a change.
//
// Threads: the capture thread alone, like the source that owns it.

#include "common/capture/DamageRows.h"

#include <xcb/xcb.h>

#include <cstdint>

class XcbDamageWatch {
public:
    XcbDamageWatch() = default;
    ~XcbDamageWatch();
    XcbDamageWatch(const XcbDamageWatch&) = delete;
    XcbDamageWatch& operator=(const XcbDamageWatch&) = delete;

    // Starts watching the root window. false (and nothing watched) when the server lacks DAMAGE 1.1 or XFixes
    // regions; XFixes must have been asked for its version on this connection before.
    bool Start(xcb_connection_t* connection, uint32_t root);
    // Gives the server's objects back; before the connection closes (the destructor does it too, if it is open).
    void Stop();
    bool Active() const { return m_damage != 0; }
    // The grabbed rectangle within the root window. Marks a change, since what the new rectangle shows was never
    // grabbed.
    void SetArea(int left, int top, int width, int height);

    // True when the event was this watch's (it is then handled); false for anyone else's.
    bool TakeEvent(const xcb_generic_event_t* event);
    // Something inside the grabbed rectangle changed since the last BeginFrame.
    bool Pending() const { return m_pending; }

    // Takes the damage gathered so far out of the server's record and asks for its rectangles; drawing from now on
    // belongs to the next frame. Costs no round trip: FrameRows waits for the answer.
    void BeginFrame();
    // The rows of the grabbed rectangle the damage taken by the last BeginFrame reaches; null when it is not known
    // (no BeginFrame since SetArea, the server did not answer).
    const DamageRows* FrameRows();

private:
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_damage = 0;
    uint32_t m_region = 0;
    uint8_t m_firstEvent = 0;
    int m_left = 0;
    int m_top = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_pending = true;
    bool m_rowsKnown = false;
    unsigned int m_fetchRequest = 0; // a FetchRegion sent by BeginFrame and not read yet, 0 = none
    DamageRows m_rows;
};
