#pragma once
// The X11 screen through xcb: the root window read with MIT-SHM GetImage into one shared segment the size of the
// desktop, which is the band surface (each band at its own offset, so all band requests of a frame can be in flight
// at once), or with plain GetImage when the server cannot share memory with us (the reply is the surface); the
// cursor image from XFixes; the pointer from QueryPointer, asked for ahead of the bands. The desktop size is
// followed through RandR screen-change events, so a grab needs no round trip of its own for it. Needs a 24- or
// 32-bit TrueColor screen stored as 32 bits per pixel, least significant byte first, which is what Xorg and Xvfb
// use on PCs. When the server has DAMAGE, changes to the root window are followed through its events
// (XcbDamageWatch): the capture thread waits for one instead of grabbing an unchanged screen, and a grab reads only
// the bands the damage reaches. ORVANE_X11_NO_DAMAGE in the environment leaves DAMAGE unused (every tick grabs and
// compares), for measuring against.

#include "common/capture/CaptureSource.h"
#include "platform/x11/XcbDamageWatch.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

class XcbCaptureSource final : public CaptureSource {
public:
    // Connects to the display (null or empty: $DISPLAY). On failure the result is null and *error says why.
    static std::unique_ptr<XcbCaptureSource> Open(const char* display, std::string* error);
    ~XcbCaptureSource() override;
    XcbCaptureSource(const XcbCaptureSource&) = delete;
    XcbCaptureSource& operator=(const XcbCaptureSource&) = delete;

    bool DesktopSize(int& width, int& height) override;
    bool BuildSurfaces(int width, int height) override;
    bool BuildSurfacesAt(int left, int top, int width, int height) override;
    // The active RandR monitors (RandR 1.5 GetMonitors); empty on a server without them.
    std::vector<MonitorArea> Monitors() override;
    void BeginFrame(int bandRows) override;
    const DamageRows* FrameDamage() override;
    bool NoticesChanges() override { return m_damage.Active(); }
    bool WaitForChange(int timeoutMs) override;
    CPixel* GrabRows(int top, int rows) override;
    bool PointerPosition(int& x, int& y) override;
    CursorImage QueryCursor() override;
    int ProcessorCount() override;

    // True while grabs go through MIT-SHM (before the first BuildSurfaces: while they are expected to).
    bool UsesSharedMemory() const { return m_shmUsable; }
    bool HasCursorImages() const { return m_xfixes; }
    bool HasDamage() const { return m_damage.Active(); }
    // Grabs with plain GetImage from now on, as on a server without MIT-SHM.
    void DisableSharedMemory();
    // Leaves DAMAGE from now on, as on a server without it: every tick grabs and compares.
    void DisableChangeNotices() { m_damage.Stop(); }

private:
    struct SharedSegment;
    struct Request;

    explicit XcbCaptureSource(xcb_connection_t* connection);
    bool Init(std::string* error);
    Request Issue(int top, int rows);
    void DiscardRequests();
    // Handles the events that have arrived: RandR size changes and damage.
    void TakeEvents();
    CPixel* Fetch(const Request& request);

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    bool m_shmUsable = false;
    bool m_xfixes = false;
    bool m_randrEvents = false;
    bool m_randrMonitors = false;
    std::map<uint32_t, std::string> m_atomNames; // monitor names; an atom keeps its name while the server runs
    uint8_t m_randrFirstEvent = 0;
    bool m_sizeKnown = false;
    bool m_resized = false; // a RandR size change since the last BeginFrame
    int m_desktopWidth = 0;
    int m_desktopHeight = 0;
    unsigned int m_pointerRequest = 0; // a QueryPointer sent ahead, 0 = none
    std::unique_ptr<SharedSegment> m_shm;
    XcbDamageWatch m_damage;
    int m_left = 0; // the grabbed rectangle within the root window
    int m_top = 0;
    int m_width = 0;
    int m_height = 0;
    std::vector<Request> m_requests; // issued ahead, oldest first
    size_t m_nextRequest = 0;
    std::unique_ptr<void, void (*)(void*)> m_plainReply{nullptr, nullptr}; // the band surface without MIT-SHM
};
