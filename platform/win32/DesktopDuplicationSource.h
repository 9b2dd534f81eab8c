#pragma once
// Screen capture through DXGI desktop duplication (Windows 8 and later): the compositor hands over each new desktop
// image with the rectangles that changed and moved, so an unchanged screen costs no copy and a changed one only the
// rows it touched are compared. One output (monitor) at a time: the grabbed rectangle must be one output's, or the
// whole desktop when it has one output. It may be unavailable (older systems, remote sessions, wine) or lose access
// (the secure desktop, a mode change, a full-screen program): it says so through CurrentState, and
// FallbackCaptureSource switches to GDI.
//
// Threads: the capture thread only.

#include "common/capture/DuplicatedFrameDamage.h"
#include "common/capture/FallbackCaptureSource.h"
#include "platform/win32/WindowsCursor.h"

#include <memory>
#include <string>
#include <vector>

class DesktopDuplicationSource final : public SwitchableCaptureSource {
public:
    DesktopDuplicationSource();
    ~DesktopDuplicationSource() override;
    DesktopDuplicationSource(const DesktopDuplicationSource&) = delete;
    DesktopDuplicationSource& operator=(const DesktopDuplicationSource&) = delete;

    // Why the last open failed ("DuplicateOutput: 0x80004001"), for --verbose.
    const std::string& Problem() const { return m_problem; }

    State CurrentState() const override { return m_state; }
    bool Reopen() override;
    bool DesktopSize(int& width, int& height) override;
    bool BuildSurfaces(int width, int height) override;
    bool BuildSurfacesAt(int left, int top, int width, int height) override;
    std::vector<MonitorArea> Monitors() override;
    void BeginFrame(int bandRows) override;
    const DamageRows* FrameDamage() override;
    CPixel* GrabRows(int top, int rows) override;
    bool PointerPosition(int& x, int& y) override;
    CursorImage QueryCursor() override;
    int ProcessorCount() override;

private:
    struct Duplication;
    bool Open(int left, int top, int width, int height);
    // Takes the next desktop image, if there is one, into m_pixels; marks what changed.
    void TakeFrame(unsigned timeoutMs);

    std::unique_ptr<Duplication> m_dup;
    State m_state = State::Unavailable;
    std::string m_problem;
    std::vector<CPixel> m_pixels;
    DamageRows m_damage;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    WindowsCursor m_cursor;
};
