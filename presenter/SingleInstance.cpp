#include "presenter/SingleInstance.h"

#include <QLocalSocket>
#include <cstdlib>
#include <unistd.h>

QString SingleInstance::ServerName() {
    const char* display = std::getenv("DISPLAY");
    QString name = QString("OrvaneClient-%1-%2").arg(getuid()).arg(display ? display : "");
    name.replace(':', '_').replace('/', '_');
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
