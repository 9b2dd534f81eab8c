#pragma once
// Screen capture on a Wayland session: the desktop portal's screen cast (PortalScreenCast) delivers one monitor as a
// PipeWire stream (PipeWireScreenStream) into a StreamCaptureSource, which the capture thread reads like any other
// source. The monitor is the one the user picked in the portal's dialog (or the one a restore token names); the
// display mode cannot be changed through a portal (PortalDisplayControl says so). As the capture's session it says
// when the desktop ended the screen cast, and asks the portal again.
//
// Threads: Open, Restart and LostReason run on the main thread (the portal's requests wait in its event loop); the
// CaptureSource calls come from the capture thread, and DesktopSize from the main thread too, and go to the stream
// source, which is never replaced and takes each under its lock.

#include "common/capture/CaptureSession.h"
#include "common/capture/CaptureSource.h"
#include "common/capture/StreamCaptureSource.h"
#include "platform/portal/PipeWireScreenStream.h"
#include "platform/portal/PortalScreenCast.h"

#include <functional>
#include <memory>
#include <string>

class PortalCaptureSource final : public CaptureSource, public CaptureSession {
public:
    using Log = std::function<void(const std::string&)>;

    // Asks the portal for a session and waits for the stream's first picture. Null and *error (a sentence for the
    // user) on failure.
    static std::unique_ptr<PortalCaptureSource> Open(Log log, std::string* error);
    ~PortalCaptureSource() override;

    // After a loss, with the capture thread idle: a new session and stream in place of the old ones.
    bool Restart(std::string* error) override;
    // Empty while the screen is shared; why it ended otherwise.
    std::string LostReason() const override;

    bool DesktopSize(int& width, int& height) override { return m_stream.DesktopSize(width, height); }
    bool BuildSurfaces(int width, int height) override { return m_stream.BuildSurfaces(width, height); }
    void BeginFrame(int bandRows) override { m_stream.BeginFrame(bandRows); }
    const DamageRows* FrameDamage() override { return m_stream.FrameDamage(); }
    bool NoticesChanges() override { return m_stream.NoticesChanges(); }
    bool WaitForChange(int timeoutMs) override { return m_stream.WaitForChange(timeoutMs); }
    CPixel* GrabRows(int top, int rows) override { return m_stream.GrabRows(top, rows); }
    bool PointerPosition(int& x, int& y) override { return m_stream.PointerPosition(x, y); }
    CursorImage QueryCursor() override { return m_stream.QueryCursor(); }
    int ProcessorCount() override { return m_stream.ProcessorCount(); }

private:
    explicit PortalCaptureSource(Log log);
    bool Connect(std::string* error);
    bool ConnectOnce(std::string* error);

    Log m_log;
    PortalScreenCast m_portal;
    StreamCaptureSource m_stream;
    std::unique_ptr<PipeWireScreenStream> m_pipewire;
};
