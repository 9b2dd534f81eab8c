#pragma once
// TransportSocketPair: hands the plain bytes of a ByteTransport (a browser's TLS session) to Qt as a QTcpSocket,
// through a local socket pair. Qt's WebSocket server takes its connections as QTcpSockets; the station's TLS runs
// in its own transport (TlsTransport.h). The pair joins the two: what the transport receives is written into the
// near end, what Qt writes to the far end is sent through the transport. Either side's end closes the other.
//
// Main thread only; the transport must belong to it.

#ifndef Q_MOC_RUN // moc cannot read the C++20 headers under it
#include "common/net/ByteTransport.h"
#endif

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <memory>

class QTcpSocket;

class TransportSocketPair final : public QObject, private ByteTransportOwner {
    Q_OBJECT
public:
    // The bytes in `alreadyRead` came from the transport before (a request head): the far end reads them first.
    // Null when no socket pair can be had.
    static std::shared_ptr<TransportSocketPair> Make(std::unique_ptr<ByteTransport> transport,
                                                     const QByteArray& alreadyRead);
    ~TransportSocketPair() override;

    // The far end, for Qt's WebSocket server (once). Whoever sets a parent on it owns it from then on (an upgraded
    // QWebSocket does); one that still has none when the pair goes is deleted with it.
    QTcpSocket* TakeFarEnd();
    ByteTransport& Transport() { return *m_transport; }
    // The user above is done: the pair keeps itself until what is on its way has gone out (the far end's bytes read
    // and sent, the transport's pending bytes written), or kLingerMs at most, then goes.
    void Linger(std::shared_ptr<TransportSocketPair> self);
    static constexpr int kLingerMs = 5000;

signals:
    void ended();

private:
    TransportSocketPair(std::unique_ptr<ByteTransport> transport, QTcpSocket* near, QTcpSocket* far);

    void OnTransportReceive(int error) override;
    void OnTransportConnectResult(int) override {}
    void OnTransportClose(int error) override;
    void OnNearReadable();
    void OnNearClosed();

    std::unique_ptr<ByteTransport> m_transport;
    QTcpSocket* m_near; // owned (child)
    QPointer<QTcpSocket> m_far;
    bool m_ended = false;
    bool m_nearClosed = false;
    std::shared_ptr<TransportSocketPair> m_self; // while lingering
};
