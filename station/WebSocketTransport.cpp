/*
 * Carries a byte stream over WebSocket messages. Arriving messages queue under m_lock and are
 * announced to the owner, who copies them out with Receive; outgoing bytes become one binary
 * message per send, handed over on the socket's thread and counted in m_pending. Once m_open is
 * false, no further message is queued or sent. FatalError notes the error, closes, and tells the
 * owner later from the event loop, while TellClose lets one close event through at most.
 */
#include "station/WebSocketTransport.h"

#include "station/TransportSocketPair.h"

#include <QThread>
#include <QWebSocket>
#include <cerrno>
#include <cstring>

WebSocketTransport::WebSocketTransport(std::unique_ptr<QWebSocket> socket, std::shared_ptr<TransportSocketPair> beneath,
                                       PeerIdentity peer)
    : m_socket(std::move(socket)), m_beneath(std::move(beneath)), m_peer(peer) {
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingMessage));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingMessage));
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &WebSocketTransport::OnBinaryMessage);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, [this] { FatalError(EPROTO); });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &WebSocketTransport::OnDisconnected);
    connect(m_socket.get(), &QWebSocket::bytesWritten, this, [this](qint64 written) {
        // Frame headers count as written too: the pending count is an upper bound that reaches 0 when all is out.
        size_t now = m_pending.load();
        // Other threads add to the count meanwhile; a failed exchange reloads `now` and the
        // subtraction is done afresh. With 100 bytes pending and 102 written, header included, the
        // result is 0 instead of a wrapped, huge count.
        while (!m_pending.compare_exchange_weak(now, now > size_t(written) ? now - size_t(written) : 0)) {
        }
    });
}

WebSocketTransport::~WebSocketTransport() {
    // The owner and the signals are cut off first, so closing the socket below cannot call back
    // into an object that is being destroyed.
    m_owner = nullptr;
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->close(m_failure != 0 ? QWebSocketProtocol::CloseCodeProtocolError
                                       : QWebSocketProtocol::CloseCodeNormal);
    // Whatever the socket holds goes into the pair now; the pair outlives this until it has sent it on.
    m_socket->flush();
    m_socket.reset();
    // Linger gets its own shared reference, which keeps the pair alive after m_beneath is gone.
    if (m_beneath)
        m_beneath->Linger(m_beneath);
}

int WebSocketTransport::Receive(void* buffer, int size) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Bytes that wait are handed out before a failure or the end is reported: -1 with errno for a
    // failure or for nothing yet, 0 for the end.
    if (m_receivedBytes == 0) {
        if (m_failure != 0) {
            errno = m_failure;
            return -1;
        }
        if (m_peerClosed || !m_open.load())
            return 0;
        errno = EWOULDBLOCK;
        return -1;
    }
    auto* to = static_cast<uint8_t*>(buffer);
    int copied = 0;
    while (copied < size && !m_received.empty()) {
        const QByteArray& front = m_received.front();
        // A message may be read in parts: 10 bytes read 4 at a time move the offset to 4, 8 and
        // 10, and only then is the message dropped.
        const size_t take = std::min(size_t(size - copied), size_t(front.size()) - m_receivedOffset);
        std::memcpy(to + copied, front.constData() + m_receivedOffset, take);
        copied += int(take);
        m_receivedOffset += take;
        m_receivedBytes -= take;
        if (m_receivedOffset == size_t(front.size())) {
            m_received.pop_front();
            m_receivedOffset = 0;
        }
    }
    return copied;
}

int WebSocketTransport::SendMessageBytes(QByteArray bytes) {
    if (m_sendingShut.load() || !m_open.load())
        return 0;
    const size_t count = size_t(bytes.size());
    // Counted before the message is handed over, so bytesWritten cannot come ahead of its bytes.
    // The sum is this sender's own total, even when several threads send at once.
    if (m_pending.fetch_add(count) + count > kPendingBound) {
        FatalError(ENOBUFS);
        return 0;
    }
    auto send = [this, message = std::move(bytes)] {
        // Looked at again because a queued call runs later, when the transport may have closed.
        if (m_socket && m_open.load() && !m_sendingShut.load())
            m_socket->sendBinaryMessage(message);
    };
    if (QThread::currentThread() == thread())
        send();
    else
        QMetaObject::invokeMethod(this, send, Qt::QueuedConnection);
    return 0;
}

int WebSocketTransport::Send(const void* bytes, int count) {
    if (!bytes || count <= 0)
        return 0;
    return SendMessageBytes(QByteArray(static_cast<const char*>(bytes), count));
}

int WebSocketTransport::SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) {
    QByteArray message;
    message.reserve(qsizetype(firstCount + secondCount));
    if (first && firstCount > 0)
        message.append(static_cast<const char*>(first), qsizetype(firstCount));
    if (second && secondCount > 0)
        message.append(static_cast<const char*>(second), qsizetype(secondCount));
    if (message.isEmpty())
        return 0;
    return SendMessageBytes(std::move(message));
}

// `room` is the upper limit and the writer returns what it used: 300 written of 1000 sends 300
// bytes. True means the message was passed on, not that it went out.
bool WebSocketTransport::SendWrittenInPlace(size_t room, InPlaceWriter write) {
    if (room > kPendingBound)
        return false;
    QByteArray message(qsizetype(room), Qt::Uninitialized);
    const long written = write(reinterpret_cast<uint8_t*>(message.data()));
    if (written < 0 || size_t(written) > room)
        return false;
    message.truncate(qsizetype(written));
    SendMessageBytes(std::move(message));
    return true;
}

void WebSocketTransport::ShutdownSending() {
    // Only the first call posts the close. m_open stays true, so receiving goes on and the owner
    // still hears of the disconnect.
    if (m_sendingShut.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        },
        Qt::QueuedConnection);
}

void WebSocketTransport::Close() {
    m_connected.store(0);
    m_sendingShut.store(true);
    // The exchange lets one caller through to close the socket, whichever thread it is on.
    if (!m_open.exchange(false))
        return;
    auto close = [this] {
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    };
    if (QThread::currentThread() == thread())
        close();
    else
        QMetaObject::invokeMethod(this, close, Qt::QueuedConnection);
}

void WebSocketTransport::FatalError(int error) {
    if (!m_open.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first error is kept, and it is stored before Close clears m_open; otherwise Receive
        // could report a plain end.
        if (m_failure == 0)
            m_failure = error;
    }
    Close();
    // Queued even on the owning thread, so the owner is not called back from inside its own Send.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (m_socket)
                m_socket->abort();
            TellClose(error);
        },
        Qt::QueuedConnection);
}

void WebSocketTransport::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

int WebSocketTransport::SetOption(int level, int name, int value) {
    return m_beneath ? m_beneath->Transport().SetOption(level, name, value) : 0;
}

void WebSocketTransport::OnBinaryMessage(const QByteArray& message) {
    if (!m_open.load() || message.isEmpty())
        return;
    // FatalError takes m_lock too, and the mutex is not recursive, so the overflow is only noted
    // under the lock and acted on after it.
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        over = m_receivedBytes + size_t(message.size()) > kReceiveBound;
        if (!over) {
            m_received.push_back(message);
            m_receivedBytes += size_t(message.size());
        }
    }
    if (over) {
        FatalError(ENOBUFS);
        return;
    }
    DeliverReceive();
}

void WebSocketTransport::DeliverReceive() {
    m_receivePosted.store(false);
    // Called without m_lock, since the owner reads through Receive, which takes it.
    if (m_owner && m_open.load())
        m_owner->OnTransportReceive(0);
    // The owner may have stopped early (a full receive buffer): the event comes again while bytes wait.
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        more = m_receivedBytes > 0;
    }
    // The flag keeps repeated events down to one in the queue.
    if (more && m_open.load() && !m_receivePosted.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { DeliverReceive(); }, Qt::QueuedConnection);
}

void WebSocketTransport::OnDisconnected() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set before the last delivery, so that Receive returns 0 after the final byte instead of
        // EWOULDBLOCK.
        m_peerClosed = true;
    }
    if (!m_open.load())
        return; // closed by this side: no event
    // What arrived before the close is read first, then the close is told.
    DeliverReceive();
    m_connected.store(0);
    m_open.store(false);
    TellClose(0);
}

void WebSocketTransport::TellClose(int error) {
    if (m_closeTold.exchange(true))
        return;
    if (m_owner)
        m_owner->OnTransportClose(error);
}
