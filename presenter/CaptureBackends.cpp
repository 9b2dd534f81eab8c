/*
 * Opens the X11 or the portal screen backend from one table, whose rows pair a backend with its
 * opener and with whether opening may ask the user. OpeningAsksUser and OpenScreenBackend both
 * find their row through EntryOf, so a further backend needs an opener and a row. An opener whose
 * source fails to open returns a ScreenBackend with all three pointers null.
 */
#include "presenter/CaptureBackends.h"

#include "platform/portal/PortalCaptureSource.h"
#include "platform/portal/PortalDisplayControl.h"
#include "platform/x11/XcbCaptureSource.h"
#include "platform/x11/XcbDisplayControl.h"

#include <cstdlib>

namespace {

ScreenBackend OpenX11(const BackendLog&, std::string* error) {
    ScreenBackend opened;
    std::unique_ptr<XcbCaptureSource> source = XcbCaptureSource::Open(nullptr, error);
    if (!source)
        return opened;
    opened.source = std::move(source);
    // The mode it changes is noted in the state folder, so a start after a crash can put it back.
    opened.display = std::make_shared<XcbDisplayControl>(std::string(), displaymoderecord::DefaultPath());
    opened.session = std::make_shared<SteadyCaptureSession>();
    return opened;
}

ScreenBackend OpenPortal(const BackendLog& log, std::string* error) {
    ScreenBackend opened;
    std::shared_ptr<PortalCaptureSource> source = PortalCaptureSource::Open(log, error);
    if (!source)
        return opened;
    // The display control refers to the source and the session shares it, so both are set before
    // the move below empties the local pointer.
    opened.display = std::make_shared<PortalDisplayControl>(*source);
    opened.session = source;
    opened.source = std::move(source);
    return opened;
}

struct BackendEntry {
    CaptureBackend backend;
    bool asksUser;
    ScreenBackend (*open)(const BackendLog& log, std::string* error);
};

const BackendEntry kBackends[] = {
    {CaptureBackend::kX11, false, OpenX11},
    {CaptureBackend::kPortal, true, OpenPortal}, // Start may show the desktop's dialog
};

const BackendEntry& EntryOf(CaptureBackend backend) {
    for (const BackendEntry& entry : kBackends)
        if (entry.backend == backend)
            return entry;
    // A backend without a row falls back to the first one, X11, so the order of the rows matters.
    return kBackends[0];
}

} // namespace

CaptureBackend ChosenCaptureBackend(std::optional<CaptureBackend> requested) {
    // getenv gives null for an unset variable, and that null is passed on as it is.
    return ChooseCaptureBackend(requested, std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

bool OpeningAsksUser(CaptureBackend backend) {
    return EntryOf(backend).asksUser;
}

ScreenBackend OpenScreenBackend(CaptureBackend backend, const BackendLog& log, std::string* error) {
    return EntryOf(backend).open(log, error);
}
