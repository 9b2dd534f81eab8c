#include "presenter/SingleInstance.h"

#include <QLocalSocket>
#include <cstdint>
#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Who runs this copy: the user's number on POSIX systems; on Windows the user's name and the session, so each
// logged-in user (and each remote session) has a presenter of their own.
QString UserKey() {
#ifdef _WIN32
    wchar_t name[256] = {};
    DWORD length = 256;
    GetUserNameW(name, &length);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return QString("%1-%2").arg(QString::fromWCharArray(name)).arg(session);
#else
    return QString::number(getuid());
#endif
}

} // namespace

QString SingleInstance::ServerName() {
    const char* display = std::getenv("DISPLAY");
    QString session = display ? display : "";
    // A Wayland session without X11 support: its display is named within its runtime folder, so both count.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (session.isEmpty() && wayland && *wayland) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // FNV-1a of the folder: the same number in every process, and short enough for a socket name.
        uint32_t hash = 2166136261u;
        for (const char* c = runtime ? runtime : ""; *c; ++c)
            hash = (hash ^ uint8_t(*c)) * 16777619u;
        session = QString("wl-%1-%2").arg(QString::number(hash, 16), wayland);
    }
    QString name = QString("OrvaneClient-%1-%2").arg(UserKey()).arg(session);
    name.replace(':', '_').replace('/', '_').replace('\\', '_');
    return name;
}

bool SingleInstance::Claim() {
    const QString name = ServerName();
    {
        QLocalSocket other;
        other.connectToServer(name);
        if (other.waitForConnected(500)) {
            other.write("show\n");
            other.waitForBytesWritten(500);
            other.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file left by a copy that crashed is removed before listening.
    QLocalServer::removeServer(name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return true; // cannot guard, but this copy may still run
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                if (s->readAll().startsWith("show") && onShowRequest)
                    onShowRequest();
                s->deleteLater();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}
