#include "platform/portal/PortalCaptureSource.h"

namespace {
// The first picture normally follows the stream's start within a few frames; a compositor that sends pictures
// only on change may take longer, and then capture starts with the format alone.
constexpr int kFirstPictureMs = 10000;
} // namespace

PortalCaptureSource::PortalCaptureSource(Log log)
    : m_log(log), m_portal(RestoreTokenStore(RestoreTokenStore::DefaultFolder()), log) {}

PortalCaptureSource::~PortalCaptureSource() {
    m_pipewire.reset(); // the stream ends before the session that granted it
    m_portal.Close();
}

std::unique_ptr<PortalCaptureSource> PortalCaptureSource::Open(Log log, std::string* error) {
    std::unique_ptr<PortalCaptureSource> source(new PortalCaptureSource(std::move(log)));
    if (!source->Connect(error))
        return nullptr;
    return source;
}

bool PortalCaptureSource::Connect(std::string* error) {
    const bool connected = ConnectOnce(error);
    if (!connected)
        m_stream.MarkLost(*error); // no picture comes until a later Restart succeeds
    return connected;
}

bool PortalCaptureSource::ConnectOnce(std::string* error) {
    const std::optional<PortalGrant> grant = m_portal.Begin(error);
    if (!grant)
        return false;
    if (!grant->cursorMetadata)
        m_stream.ForgetPointer(); // the compositor draws the cursor into the picture
    m_pipewire =
        PipeWireScreenStream::Open(grant->pipewireFd, grant->node, grant->cursorMetadata, m_stream, m_log, error);
    if (!m_pipewire) {
        m_portal.Close();
        return false;
    }
    if (!m_pipewire->WaitUntilStreaming(kFirstPictureMs)) {
        const std::string lost = m_stream.LostReason();
        *error = "The shared screen sent no picture" + (lost.empty() ? std::string(".") : " (" + lost + ").");
        m_pipewire.reset();
        m_portal.Close();
        return false;
    }
    return true;
}

bool PortalCaptureSource::Restart(std::string* error) {
    m_pipewire.reset();
    m_portal.Close();
    m_stream.Restart();
    return Connect(error);
}

std::string PortalCaptureSource::LostReason() const {
    if (m_portal.Closed())
        return "sharing was stopped on the desktop";
    return m_stream.LostReason();
}
