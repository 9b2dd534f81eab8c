/*
 * Lets code that needs a QTcpSocket talk over a ByteTransport, by relaying between the transport
 * and one end of a local socket pair. What the transport receives is written to the near end and
 * comes out at the far end; what is written to the far end is read at the near end and sent on the
 * transport. Either side's close is passed to the other, and ended() is emitted once. Both
 * directions run on Qt's event loop.
 */
#include "station/TransportSocketPair.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kChunk = 64 * 1024;

} // namespace

std::shared_ptr<TransportSocketPair> TransportSocketPair::Make(std::unique_ptr<ByteTransport> transport,
                                                               const QByteArray& alreadyRead) {
    int ends[2] = {-1, -1};
    if (!transport || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    auto* near = new QTcpSocket;
    auto* far = new QTcpSocket;
    if (!near->setSocketDescriptor(ends[0]) || !far->setSocketDescriptor(ends[1])) {
        delete near;
        delete far;
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    std::shared_ptr<TransportSocketPair> pair(new TransportSocketPair(std::move(transport), near, far));
    // The constructor only queues its first read of the transport, so these earlier bytes reach
    // the far end ahead of it.
    if (!alreadyRead.isEmpty())
        near->write(alreadyRead);
    return pair;
}

TransportSocketPair::TransportSocketPair(std::unique_ptr<ByteTransport> transport, QTcpSocket* near, QTcpSocket* far)
    : m_transport(std::move(transport)), m_near(near), m_far(far) {
    m_near->setParent(this);
    m_transport->SetOwner(this);
    connect(m_near, &QTcpSocket::readyRead, this, &TransportSocketPair::OnNearReadable);
    connect(m_near, &QTcpSocket::disconnected, this, &TransportSocketPair::OnNearClosed);
    // Bytes may have arrived with the request head already.
    QMetaObject::invokeMethod(
        this, [this] { OnTransportReceive(0); }, Qt::QueuedConnection);
}

TransportSocketPair::~TransportSocketPair() {
    // Without an owner, the transport has nobody to call back while it is shut down and closed
    // here.
    m_transport->SetOwner(nullptr);
    if (m_transport->IsOpen()) {
        m_transport->ShutdownSending();
        m_transport->Close();
    }
    m_near->disconnect(this);
    // Whoever takes the far end takes ownership by giving it a parent; without one it is deleted
    // here.
    if (m_far && !m_far->parent())
        delete m_far.data();
}

QTcpSocket* TransportSocketPair::TakeFarEnd() {
    return m_far.data();
}

void TransportSocketPair::OnTransportReceive(int error) {
    if (error != 0) {
        OnTransportClose(error);
        return;
    }
    char chunk[kChunk];
    // Reads until the transport is empty: 150000 waiting bytes can take reads of 65536, 65536 and
    // 18928.
    for (;;) {
        const int got = m_transport->Receive(chunk, int(sizeof chunk));
        if (got > 0) {
            m_near->write(chunk, got);
            continue;
        }
        if (got == 0)
            OnTransportClose(0);
        return; // -1: nothing more now (or the failure, whose close follows)
    }
}

void TransportSocketPair::OnTransportClose(int) {
    if (m_ended)
        return;
    // Set before the near end disconnects, because that can run OnNearClosed(), which would
    // otherwise emit ended() a second time.
    m_ended = true;
    // The far end reads what is still on its way, then its end of stream.
    m_near->flush();
    m_near->disconnectFromHost();
    emit ended();
}

void TransportSocketPair::OnNearReadable() {
    const QByteArray bytes = m_near->readAll();
    if (!bytes.isEmpty() && m_transport->IsOpen())
        m_transport->Send(bytes.constData(), int(bytes.size()));
}

// Keeps the pair alive through its own reference while the last bytes go out. Every 20 ms it
// checks whether either side has ended with nothing left to send, the transport has closed, or
// kLingerMs has passed. A repeated call changes nothing.
void TransportSocketPair::Linger(std::shared_ptr<TransportSocketPair> self) {
    if (m_self)
        return;
    m_self = std::move(self);
    auto* timer = new QTimer(this);
    auto* waited = new QElapsedTimer;
    waited->start();
    connect(timer, &QTimer::timeout, this, [this, waited] {
        OnNearReadable();
        const bool drained = (m_nearClosed || m_ended) && m_transport->PendingByteCount() == 0;
        if (drained || waited->elapsed() >= kLingerMs || !m_transport->IsOpen()) {
            delete waited;
            m_self.reset(); // may destroy this
        }
    });
    timer->start(20);
}

void TransportSocketPair::OnNearClosed() {
    m_nearClosed = true;
    // The rest is forwarded first, since nothing can be sent after the shutdown.
    OnNearReadable();
    if (m_transport->IsOpen())
        m_transport->ShutdownSending();
    if (!m_ended) {
        m_ended = true;
        emit ended();
    }
}
