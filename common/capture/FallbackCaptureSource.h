#pragma once
// A capture source that prefers a fast source which may be unavailable or go away (desktop duplication: absent on
// older systems, in remote sessions and under wine; lost at the secure desktop, a mode change or a full-screen
// program) and falls back by itself to a source that always works (GDI). The rules are plain code, so they are
// tested with sources of the tests' own:
// - the fast source is used while it is Ready; when it reports Lost, it is reopened at once, at most
//   kReopenAttempts times in a row; when reopening fails or it is Unavailable, the fallback takes over;
// - while the fallback serves, the fast source is tried again every kRetryInterval;
// - every switch rebuilds the new source's surfaces for the same rectangle and makes the next frame compare every
//   row (its damage says nothing about what the other source showed).
//
// Threads: the capture thread, as any CaptureSource; DesktopSize goes to the fallback, which answers from any
// thread.

#include "common/capture/CaptureSource.h"

#include <chrono>
#include <functional>
#include <memory>

class SwitchableCaptureSource : public CaptureSource {
public:
    enum class State { Ready, Lost, Unavailable };
    // How the source stands after its last call.
    virtual State CurrentState() const = 0;
    // Opens the source anew (after Lost, or to try it again); true when it is Ready again.
    virtual bool Reopen() = 0;
};

class FallbackCaptureSource final : public CaptureSource {
public:
    static constexpr int kReopenAttempts = 3;
    static constexpr std::chrono::milliseconds kRetryInterval{10000};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `fast` may be null (not built for this system). `clock` null: the steady clock.
    FallbackCaptureSource(std::unique_ptr<SwitchableCaptureSource> fast, std::unique_ptr<CaptureSource> fallback,
                          Clock clock = {});

    bool UsingFast() const { return m_usingFast; }
    // How often the source in use changed (for --verbose and the tests).
    int Switches() const { return m_switches; }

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
    CaptureSource& Current();
    std::chrono::steady_clock::time_point Now() const;
    // Switches to the fast source (true) or the fallback; rebuilds the surfaces of the one taken.
    void Use(bool fast);
    bool Rebuild(CaptureSource& source);
    // The fast source reported trouble in the call just made: reopen it or fall back.
    void AfterFastCall();

    std::unique_ptr<SwitchableCaptureSource> m_fast;
    std::unique_ptr<CaptureSource> m_fallback;
    Clock m_clock;
    bool m_usingFast = false;
    bool m_compareAll = true;
    int m_switches = 0;
    int m_reopens = 0;
    std::chrono::steady_clock::time_point m_nextTry{};
    bool m_built = false;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
};
