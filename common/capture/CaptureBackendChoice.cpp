/*
 * Maps backend words to CaptureBackend values and back, comparing whole words with their case, and
 * picks a backend from the session's variables when none was requested.
 */
#include "common/capture/CaptureBackendChoice.h"

#include <cstring>

std::optional<CaptureBackend> ParseCaptureBackend(const std::string& word) {
    // Only the words of the system the program runs on: another system's backend is an unusable argument.
#ifdef _WIN32
    if (word == "dxgi")
        return CaptureBackend::kDesktopDuplication;
    if (word == "gdi")
        return CaptureBackend::kGdi;
#else
    if (word == "x11")
        return CaptureBackend::kX11;
    if (word == "portal")
        return CaptureBackend::kPortal;
#endif
    return std::nullopt;
}

const char* CaptureBackendName(CaptureBackend backend) {
    switch (backend) {
    case CaptureBackend::kPortal:
        return "portal";
    case CaptureBackend::kDesktopDuplication:
        return "dxgi";
    case CaptureBackend::kGdi:
        return "gdi";
    case CaptureBackend::kX11:
        // Leaves the switch for the return below, so a value outside the enumerators also gets a
        // name instead of running off the end of the function.
        break;
    }
    return "x11";
}

CaptureBackend ChooseCaptureBackend(std::optional<CaptureBackend> requested, const char* sessionType,
                                    const char* waylandDisplay) {
    if (requested)
        return *requested;
    if (sessionType && std::strcmp(sessionType, "wayland") == 0)
        return CaptureBackend::kPortal;
    // Tested even when the session type names something else: "x11" together with a display of
    // "wayland-0" still gives the portal.
    if (waylandDisplay && *waylandDisplay)
        return CaptureBackend::kPortal;
    return CaptureBackend::kX11;
}
