// The Windows screen backends: DXGI desktop duplication, which falls back to GDI by itself (FallbackCaptureSource),
// or GDI alone (--capture gdi). The display control is the same for both.
#include "presenter/CaptureBackends.h"

#include "common/capture/FallbackCaptureSource.h"
#include "platform/win32/DesktopDuplicationSource.h"
#include "platform/win32/GdiCaptureSource.h"
#include "platform/win32/WindowsDisplayControl.h"

ScreenBackend OpenScreenBackend(CaptureBackend backend, const BackendLog& log, std::string* error) {
    ScreenBackend opened;
    // GDI is opened for either choice: its size query decides whether there is a desktop to
    // capture at all, and the object then becomes the source itself or the fallback behind
    // duplication.
    auto gdi = std::make_unique<GdiCaptureSource>();
    int width = 0, height = 0;
    if (!gdi->DesktopSize(width, height)) {
        if (error)
            *error = "the desktop's size cannot be had";
        return opened;
    }
    if (backend == CaptureBackend::kGdi) {
        opened.source = std::move(gdi);
    } else {
        auto duplication = std::make_unique<DesktopDuplicationSource>();
        // The state and the problem text are read here because duplication is moved into the
        // fallback source below. The test of log matters, since calling an empty std::function
        // throws. A duplication that is not ready is still handed over and does not fail the
        // opening.
        if (log)
            log(duplication->CurrentState() == SwitchableCaptureSource::State::Ready
                    ? "desktop duplication: ready"
                    : "desktop duplication: " + duplication->Problem() + "; capture through GDI");
        opened.source = std::make_shared<FallbackCaptureSource>(std::move(duplication), std::move(gdi));
    }
    opened.display = std::make_shared<WindowsDisplayControl>();
    opened.session = std::make_shared<SteadyCaptureSession>();
    return opened;
}

CaptureBackend ChosenCaptureBackend(std::optional<CaptureBackend> requested) {
    // An empty optional compares unequal to kGdi, so no request means desktop duplication, as does
    // a request for any other backend.
    if (requested == CaptureBackend::kGdi)
        return CaptureBackend::kGdi;
    return CaptureBackend::kDesktopDuplication;
}

bool OpeningAsksUser(CaptureBackend) {
    return false;
}
