#pragma once
// The presenter's screen backends, made by one factory keyed by the backend choice. Each gives the capture source
// the capture thread reads, the display control the main thread asks (monitors, size, mode) and the session that
// says when the screen went away; the rest of the presenter sees only these interfaces.

#include "common/capture/CaptureBackendChoice.h"
#include "common/capture/CaptureSession.h"
#include "common/capture/CaptureSource.h"
#include "common/capture/DisplayControl.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// One opened backend. The display control and the session may be the source itself or refer to it, so the source
// is kept (declared first) until they are gone.
struct ScreenBackend {
    std::shared_ptr<CaptureSource> source; // null when the backend could not be opened
    std::shared_ptr<DisplayControl> display;
    std::shared_ptr<CaptureSession> session;
};

// --capture when it was given; otherwise from this process's XDG_SESSION_TYPE and WAYLAND_DISPLAY.
CaptureBackend ChosenCaptureBackend(std::optional<CaptureBackend> requested);

// True when opening the backend may ask the user something (the desktop's screen-sharing dialog): a second copy of
// the program must not, so it claims the single instance before opening.
bool OpeningAsksUser(CaptureBackend backend);

using BackendLog = std::function<void(const std::string&)>;
// Opens the backend on the session's display. log gets one line per step where the backend has steps to tell (the
// portal's requests). On failure the source is null and *error says why in a sentence for the user.
ScreenBackend OpenScreenBackend(CaptureBackend backend, const BackendLog& log, std::string* error);
