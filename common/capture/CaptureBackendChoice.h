#pragma once
// Which screen capture the presenter uses: the X server's root window, or the desktop portal's screen cast on a
// Wayland session (where an X grab sees only the programs that run through Xwayland); on Windows, DXGI desktop
// duplication (which falls back to GDI by itself) or GDI alone.

#include <optional>
#include <string>

enum class CaptureBackend { kX11, kPortal, kDesktopDuplication, kGdi };

// "x11" or "portal" on Linux, "dxgi" or "gdi" on Windows; nothing for any other word.
std::optional<CaptureBackend> ParseCaptureBackend(const std::string& word);
const char* CaptureBackendName(CaptureBackend backend);

// An explicit choice wins; otherwise the portal when the session is Wayland (XDG_SESSION_TYPE "wayland", or a
// WAYLAND_DISPLAY set and not empty), X11 otherwise. Null pointers stand for unset variables.
CaptureBackend ChooseCaptureBackend(std::optional<CaptureBackend> requested, const char* sessionType,
                                    const char* waylandDisplay);
