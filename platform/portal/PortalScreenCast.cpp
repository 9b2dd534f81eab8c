/*
 * Takes the desktop portal through its screen-cast handshake over D-Bus and ends with a PipeWire
 * descriptor and a stream node. Begin closes any earlier session, reads what the portal offers and
 * runs BeginOnce, which it repeats without a token if the token was refused. BeginOnce sends its
 * session steps through Request, which pairs a method call with the Response signal that
 * OnResponse stores. There is one answer slot and one waiting loop, so requests must run one after
 * another. The session lives in m_session until Close ends it.
 */
#include "platform/portal/PortalScreenCast.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Requests that need no user: the portal answers at once. Those that may show a dialog get the user's time.
constexpr int kQuickMs = 25000;
// Ten minutes, 600000 ms, counted per request: SelectSources and Start each get the full time.
constexpr int kUserMs = 10 * 60 * 1000;

std::string Str(const QString& s) {
    return s.toStdString();
}

// The unique bus name as request object paths spell it: ":1.42" → "1_42".
QString SenderPart(const QDBusConnection& bus) {
    QString name = bus.baseService();
    if (name.startsWith(':'))
        name.remove(0, 1);
    // Object path elements may hold only letters, digits and underscores, so the dots have to go.
    return name.replace('.', '_');
}

// A failed call or an empty reply gives nothing, with the D-Bus error text if error is not null. A
// value that is not a number reads as 0, because toUInt is used without its success flag.
std::optional<uint32_t> UintProperty(const QDBusConnection& bus, const QString& name, std::string* error) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    call << kInterface << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kQuickMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error)
            *error = Str(reply.errorName() + ": " + reply.errorMessage());
        return std::nullopt;
    }
    // Properties.Get wraps its result in a D-Bus variant, so the value is unwrapped once more
    // before it is converted.
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

// A (ii) pair inside a vardict, as Qt hands it over.
bool ReadPair(const QVariant& value, int& a, int& b) {
    // A key missing from the vardict arrives here as an invalid QVariant and fails this test. a
    // and b then keep the values the caller gave them.
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType)
        return false;
    arg.beginStructure();
    arg >> a >> b;
    arg.endStructure();
    return true;
}

// Accepts the handle either as a D-Bus object path or as a plain string. A missing handle gives an
// empty string, which BeginOnce treats as a failure.
QString ObjectPathOf(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalScreenCast::PortalScreenCast(RestoreTokenStore tokens, Log log)
    : m_tokens(std::move(tokens)), m_log(std::move(log)) {}

PortalScreenCast::~PortalScreenCast() {
    Close();
}

std::string PortalScreenCast::MissingPortalText() {
    return "No screen-cast portal answers on this desktop. Install xdg-desktop-portal and the portal of the desktop "
           "(xdg-desktop-portal-gnome, xdg-desktop-portal-kde or xdg-desktop-portal-wlr), then log in again.";
}

bool PortalScreenCast::ReadInterface(std::string* error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *error = "There is no session bus to reach the desktop portal through. " + MissingPortalText();
        return false;
    }
    std::string detail;
    const std::optional<uint32_t> version = UintProperty(bus, "version", &detail);
    // Version 0 counts as no portal, the same as a property that cannot be read.
    if (!version || *version == 0) {
        *error = MissingPortalText() + " (" + detail + ")";
        return false;
    }
    m_version = *version;
    // Neither of these two properties is required. Without source types the monitor test below is
    // skipped, and without cursor modes the mask is 0, so BeginOnce sends no cursor_mode.
    const std::optional<uint32_t> types = UintProperty(bus, "AvailableSourceTypes", &detail);
    m_cursorModes = UintProperty(bus, "AvailableCursorModes", &detail).value_or(0);
    Say("portal ScreenCast version " + std::to_string(m_version) + ", source types " +
        std::to_string(types.value_or(0)) + ", cursor modes " + std::to_string(m_cursorModes));
    // The value is a bit mask: 3 & 1 is 1, so a monitor can be shared, while 2 & 1 is 0 and ends
    // the attempt.
    if (types && !(*types & kSourceMonitor)) {
        *error = "The desktop's screen-cast portal cannot share a monitor.";
        return false;
    }
    return true;
}

// Waits in two stages: up to kQuickMs for the method's reply, which only names the request object,
// then up to timeoutMs in a local event loop for the Response signal with the result. Every return
// after the first connect disconnects the signal again, so a late answer cannot land in the slot
// of a later request.
std::optional<PortalScreenCast::Answer> PortalScreenCast::Request(const QString& method, const QVariantList& args,
                                                                  QVariantMap options, int timeoutMs,
                                                                  std::string* error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The process id and a growing counter make the token unique on this connection: with pid 500
    // and m_requests at 2, it ends in 500_3.
    const QString token = QStringLiteral("orvane%1_%2").arg(::getpid()).arg(++m_requests);
    options.insert("handle_token", token);
    // The portal builds the request path from the caller's bus name and this token, so it can be
    // worked out before the call: sender ":1.42" gives "/request/1_42/" and the token.
    QString path = kPath + "/request/" + SenderPart(bus) + "/" + token;
    // Listening before the call, so an answer that comes at once is not missed.
    bus.connect(kService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
    // An answer left over from the previous request must not pass for this one.
    m_answer.reset();

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    QVariantList all = args;
    // The options go last, after the method's own arguments, and carry the handle token inserted
    // above.
    all << options;
    call.setArguments(all);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kQuickMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus.disconnect(kService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
        *error = "The screen-cast portal refused " + Str(method) + ": " + Str(reply.errorMessage());
        return std::nullopt;
    }
    // A portal older than the handle token would answer on a path of its own making.
    const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != path) {
        bus.disconnect(kService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
        // The disconnects below use path, so it has to follow the handle the portal really answers
        // on.
        path = handle;
        bus.connect(kService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
    }

    // An answer that has already been stored will not be signalled again, so entering the loop
    // then would only run into the timeout.
    if (!m_answer) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // If the portal exits while its dialog is open, no Response will come. The watcher ends
        // the wait at once instead of leaving the caller blocked for up to ten minutes.
        QDBusServiceWatcher watcher(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
        bool portalGone = false;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, [&] {
            portalGone = true;
            loop.quit();
        });
        timer.start(timeoutMs);
        // The pointer refers to a local object, so it is set only around exec. Left in place, it
        // would make a later OnResponse quit a loop that no longer exists.
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
        // The loop can end through an answer, the timer or the loss of the portal. The stored
        // answer decides, so one that arrived together with another cause still counts.
        if (!m_answer) {
            bus.disconnect(kService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
            *error = portalGone ? "The screen-cast portal went away during " + Str(method) + "."
                                : "The screen-cast portal did not answer " + Str(method) + " in time.";
            return std::nullopt;
        }
    }
    bus.disconnect(kService, path, kRequestInterface, "Response", this, SLOT(OnResponse(uint, QVariantMap)));
    return m_answer;
}

// The answer is stored before the loop is told to quit, because Request looks at m_answer as soon
// as exec returns. Without a waiting loop the answer just stays in the slot.
void PortalScreenCast::OnResponse(uint response, const QVariantMap& results) {
    m_answer = Answer{response, results};
    if (m_waiting)
        m_waiting->quit();
}

// Only the flag changes here. m_session stays set until Close, which then drops the handle without
// calling the session that is already gone.
void PortalScreenCast::OnSessionClosed(const QVariantMap&) {
    Say("portal closed the session");
    m_closed.store(true);
}

// error must point to a string, as it is written without a null check. After a successful retry it
// can still hold the text of the first attempt, so callers must go by the returned value.
std::optional<PortalGrant> PortalScreenCast::Begin(std::string* error) {
    Close();
    // This must come after Close(), which reads the flag to decide whether the old session still
    // has to be closed on the bus.
    m_closed.store(false);
    if (!ReadInterface(error))
        return std::nullopt;
    // Restoring needs version 4; an older portal asks every time.
    const std::string token = m_version >= 4 ? m_tokens.Load() : std::string();
    bool tokenRefused = false;
    std::optional<PortalGrant> grant = BeginOnce(token, error, &tokenRefused);
    if (!grant && tokenRefused) {
        // A token the portal holds against us: forget it and let the user choose again.
        Say("portal refused the restore token; asking again");
        m_tokens.Save("");
        Close();
        // With an empty token BeginOnce cannot set tokenRefused, so there is at most one retry.
        // Its result, good or bad, is the final one.
        grant = BeginOnce(std::string(), error, &tokenRefused);
    }
    return grant;
}

// One pass through the handshake. A failure after CreateSession leaves m_session set, and the next
// Close, from Begin, the caller or the destructor, ends that session.
std::optional<PortalGrant> PortalScreenCast::BeginOnce(const std::string& token, std::string* error,
                                                       bool* tokenRefused) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    *tokenRefused = false;

    QVariantMap options;
    // m_requests + 1 is the number Request is about to use for its own token: with m_requests at
    // 0, both end in _1. One names the session and the other the request, so they do not collide.
    options.insert("session_handle_token", QStringLiteral("orvane%1_%2").arg(::getpid()).arg(m_requests + 1));
    std::optional<Answer> answer = Request("CreateSession", {}, options, kQuickMs, error);
    if (!answer)
        return std::nullopt;
    // A Response code of 0 is success, 1 means the user cancelled and 2 means it ended some other
    // way.
    if (answer->response != 0) {
        *error =
            "The screen-cast portal refused to make a session (response " + std::to_string(answer->response) + ").";
        return std::nullopt;
    }
    m_session = ObjectPathOf(answer->results.value("session_handle"));
    if (m_session.isEmpty()) {
        *error = "The screen-cast portal made a session without a handle.";
        return std::nullopt;
    }
    // The session's path is known only from the answer, so this is the earliest point at which its
    // Closed signal can be subscribed to.
    bus.connect(kService, m_session, kSessionInterface, "Closed", this, SLOT(OnSessionClosed(QVariantMap)));
    Say("portal CreateSession: " + Str(m_session));

    // Metadata is preferred to embedded: a mask of 7 gives 4 and a mask of 3 gives 2. A mask of 1
    // gives 0, in which case the option is left out and the portal's default applies.
    const uint32_t cursorMode = (m_cursorModes & kCursorMetadata)   ? kCursorMetadata
                                : (m_cursorModes & kCursorEmbedded) ? kCursorEmbedded
                                                                    : 0;
    options.clear();
    options.insert("types", uint(kSourceMonitor));
    options.insert("multiple", false);
    if (cursorMode)
        options.insert("cursor_mode", uint(cursorMode));
    // persist_mode and restore_token belong to version 4 of the interface, so an older portal is
    // not sent them.
    if (m_version >= 4) {
        options.insert("persist_mode", uint(kPersistUntilRevoked));
        if (!token.empty())
            options.insert("restore_token", QString::fromStdString(token));
    }
    const QVariant session = QVariant::fromValue(QDBusObjectPath(m_session));
    answer = Request("SelectSources", {session}, options, kUserMs, error);
    if (!answer)
        return std::nullopt;
    Say(std::string("portal SelectSources: cursor mode ") +
        (cursorMode == kCursorMetadata   ? "metadata"
         : cursorMode == kCursorEmbedded ? "embedded"
                                         : "default") +
        ", restore token " + (token.empty() ? "none" : "given") + ", response " + std::to_string(answer->response));
    // Only response 2 with a token given is put down to the token. Response 1 is the user's own
    // decision, and a retry would bring back the dialog they have just dismissed.
    if (answer->response != 0) {
        *tokenRefused = !token.empty() && answer->response == 2;
        *error = answer->response == 1 ? "Choosing the screen to share was cancelled."
                                       : "The screen-cast portal refused the choice of a monitor.";
        return std::nullopt;
    }

    options.clear();
    answer = Request("Start", {session, QString()}, options, kUserMs, error);
    if (!answer)
        return std::nullopt;
    if (answer->response != 0) {
        Say("portal Start: response " + std::to_string(answer->response));
        *tokenRefused = !token.empty() && answer->response == 2;
        *error = answer->response == 1 ? "Sharing the screen was not allowed (the portal's dialog was cancelled)."
                                       : "The screen-cast portal could not start sharing the screen.";
        return std::nullopt;
    }
    PortalGrant grant;
    bool haveStream = false;
    const QVariant streams = answer->results.value("streams");
    if (streams.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = streams.value<QDBusArgument>();
        arg.beginArray();
        // A QDBusArgument moves forward only as values are extracted, so entries after the first
        // are still read in full even though they are not used.
        while (!arg.atEnd()) {
            uint node = 0;
            QVariantMap properties;
            arg.beginStructure();
            arg >> node >> properties;
            arg.endStructure();
            if (!haveStream) { // one monitor was asked for; any further stream is left unused
                haveStream = true;
                grant.node = node;
                // The result can be ignored: without a readable size, width and height keep their
                // default of 0, which means not reported.
                ReadPair(properties.value("size"), grant.width, grant.height);
            }
        }
        arg.endArray();
    }
    if (!haveStream) {
        *error = "The screen-cast portal started sharing without a stream.";
        return std::nullopt;
    }
    // Every successful Start replaces the stored token. If the portal gives none, or one that
    // Plausible rejects, an empty one is saved and the old token is not offered again.
    const QString newToken = answer->results.value("restore_token").toString();
    m_tokens.Save(RestoreTokenStore::Plausible(newToken.toStdString()) ? newToken.toStdString() : std::string());
    grant.cursorMetadata = cursorMode == kCursorMetadata;
    Say("portal Start: node " + std::to_string(grant.node) + ", " + std::to_string(grant.width) + "x" +
        std::to_string(grant.height) + ", restore token " + (newToken.isEmpty() ? "none" : "kept"));

    // This method returns its descriptor directly in the reply and has no Response signal, so it
    // does not go through Request.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "OpenPipeWireRemote");
    call << session << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kQuickMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = "The screen-cast portal refused the PipeWire connection: " + Str(reply.errorMessage());
        return std::nullopt;
    }
    const QDBusUnixFileDescriptor fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid()) {
        *error = "The screen-cast portal gave no PipeWire connection.";
        return std::nullopt;
    }
    // QDBusUnixFileDescriptor closes its own copy; ours is not handed to child processes.
    grant.pipewireFd = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    // Duplicating the descriptor is the last step that can fail, so no error return leaves an open
    // one behind.
    if (grant.pipewireFd < 0) {
        *error = "Cannot keep the PipeWire connection the portal gave.";
        return std::nullopt;
    }
    Say("portal OpenPipeWireRemote: fd " + std::to_string(grant.pipewireFd));
    return grant;
}

// Does nothing without a session, so it may be called repeatedly and before the first Begin.
void PortalScreenCast::Close() {
    if (m_session.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Disconnected before the session is closed, so that ending it from this side is not recorded
    // as the portal's doing.
    bus.disconnect(kService, m_session, kSessionInterface, "Closed", this, SLOT(OnSessionClosed(QVariantMap)));
    // A session the portal has closed no longer has an object to call. Otherwise the wait is
    // limited to 2000 ms, which also bounds the delay in the destructor.
    if (!m_closed.load())
        bus.call(QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, "Close"), QDBus::Block, 2000);
    m_session.clear();
}
