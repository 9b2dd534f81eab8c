#include "common/capture/CaptureBackendChoice.h"

#include <cstring>

std::optional<CaptureBackend> ParseCaptureBackend(const std::string& word) {
    if (word == "x11")
        return CaptureBackend::kX11;
    if (word == "portal")
        return CaptureBackend::kPortal;
    return std::nullopt;
}

const char* CaptureBackendName(CaptureBackend backend) {
    return backend == CaptureBackend::kPortal ? "portal" : "x11";
}

CaptureBackend ChooseCaptureBackend(std::optional<CaptureBackend> requested, const char* sessionType,
                                    const char* waylandDisplay) {
    if (requested)
        return *requested;
    if (sessionType && std::strcmp(sessionType, "wayland") == 0)
        return CaptureBackend::kPortal;
    if (waylandDisplay && *waylandDisplay)
        return CaptureBackend::kPortal;
    return CaptureBackend::kX11;
}
