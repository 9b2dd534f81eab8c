#pragma once
// The desktop portal's ScreenCast interface (org.freedesktop.portal.ScreenCast on the session bus), as a client
// of it: CreateSession, SelectSources (one monitor; the cursor as metadata when the portal offers it, else drawn
// into the picture), Start (where the desktop may ask the user which monitor to share), OpenPipeWireRemote. Each
// request's answer comes as a Response signal on its request object; a local event loop waits for it, so the
// calls block the calling (main) thread while the user chooses.
//
// The restore token from Start is kept (persist mode 2, "until revoked"), so the next session starts on the same
// monitor without asking; a token the portal no longer honours gives a dialog again. A session the portal closes
// (the user stops sharing from the desktop's indicator) is reported by Closed().

#include "common/capture/RestoreTokenStore.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QEventLoop;

struct PortalGrant {
    int pipewireFd = -1; // the caller owns it
    uint32_t node = 0;
    int width = 0; // the stream's size as the portal reports it; 0 when it does not
    int height = 0;
    bool cursorMetadata = false; // the cursor comes beside the picture, not in it
};

class PortalScreenCast : public QObject {
    Q_OBJECT
public:
    using Log = std::function<void(const std::string&)>;

    // Cursor modes and source types as bit masks on the interface.
    static constexpr uint32_t kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4;
    static constexpr uint32_t kSourceMonitor = 1;
    static constexpr uint32_t kPersistUntilRevoked = 2;

    PortalScreenCast(RestoreTokenStore tokens, Log log);
    ~PortalScreenCast() override;

    // The whole sequence up to the PipeWire remote. Nothing and *error (a sentence for the user) on failure:
    // no portal, no ScreenCast interface, the dialog cancelled, a request refused.
    std::optional<PortalGrant> Begin(std::string* error);
    // Closes the session (also done by the destructor); a later Begin makes a new one.
    void Close();
    // True once the portal announced that it closed the session.
    bool Closed() const { return m_closed.load(); }

    // What the user is told when there is no portal to ask.
    static std::string MissingPortalText();

private slots:
    void OnResponse(uint response, const QVariantMap& results);
    void OnSessionClosed(const QVariantMap& details);

private:
    struct Answer {
        uint response = 2;
        QVariantMap results;
    };
    std::optional<PortalGrant> BeginOnce(const std::string& token, std::string* error, bool* tokenRefused);
    // One request: calls method with args and the options (a handle token added), then waits for its Response.
    // Nothing and *error when the call fails, the portal goes away or timeoutMs pass.
    std::optional<Answer> Request(const QString& method, const QVariantList& args, QVariantMap options, int timeoutMs,
                                  std::string* error);
    bool ReadInterface(std::string* error);
    void Say(const std::string& line) const {
        if (m_log)
            m_log(line);
    }

    RestoreTokenStore m_tokens;
    Log m_log;
    uint32_t m_version = 0;
    uint32_t m_cursorModes = 0;
    QString m_session;
    std::atomic<bool> m_closed{false};
    int m_requests = 0;
    QEventLoop* m_waiting = nullptr;
    std::optional<Answer> m_answer;
};
