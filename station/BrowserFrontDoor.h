#pragma once
// BrowserFrontDoor: where port 9779's browsers go (FirstByteListener::SetWebTaker). Each connection sends one
// request head (at most 8 KiB, within 10 s) and gets one answer:
//   - a plain connection ("GET" without TLS): a redirect to https://HOST:PORT/ and a short text with that address,
//     since a page without TLS gets no screen capture from a browser;
//   - TLS, GET / : the presenting page (BrowserPage.h);
//   - TLS, GET /present with a WebSocket upgrade: the request goes with the rest of the stream to Qt's WebSocket
//     server through a socket pair (TransportSocketPair.h), and once the upgrade is done the WebSocket goes, as a
//     WebSocketTransport, to the same callback native presenters' connections go to (admission);
//   - anything else: 404, or 405 for a method other than GET.
// The HTTP and WebSocket protocols are Qt's except the request line and the two header lines read here and the
// short answers written here. Waiting connections are bounded like undecided ones: at most 32 in all and 8 from one
// address; a newcomer beyond either makes room as FirstByteListener's do. Main thread.

#include "common/net/ConnectionListener.h"

#include <QByteArray>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BrowserFrontDoor final : public QObject {
public:
    static constexpr size_t kMaxHeadBytes = 8192;
    static constexpr size_t kMostWaiting = 32;
    static constexpr size_t kMostWaitingPerPeer = 8;
    static constexpr std::chrono::milliseconds kDeadline{10000};

    // The page as it is to be served now (rendered at each request: the description or the password setting may
    // have changed).
    using PageMaker = std::function<QByteArray()>;
    // The station's port, for the redirect.
    using PortSource = std::function<unsigned()>;

    BrowserFrontDoor(ConnectionListener::Accepted presenters, PageMaker page, PortSource port);
    ~BrowserFrontDoor() override;

    // Takes one browser connection: a plain TcpTransport (first byte 'G') or an established TlsTransport.
    void Take(std::unique_ptr<ByteTransport> transport);
    size_t WaitingCount() const { return m_waiting.size(); }

    // What a request head says, as far as this door reads it.
    struct Request {
        std::string method;
        std::string path;
        std::string host; // the Host header's host part, empty when missing or not a plain name or address
        bool upgradeToWebSocket = false;
    };
    // False for a head whose request line is not "METHOD PATH HTTP/1.x".
    static bool ParseRequest(const std::string& head, Request* out);
    // The redirect's answer for a plain request, and the text it carries.
    static std::string RedirectAnswer(const Request& request, unsigned port);

private:
    struct Visitor;
    void OnHead(Visitor& visitor);
    void Answer(Visitor& visitor, const std::string& answer);
    void Upgrade(Visitor& visitor);
    void Remove(Visitor& visitor);
    void CloseOverdue();

    ConnectionListener::Accepted m_presenters;
    PageMaker m_page;
    PortSource m_port;
    std::vector<std::unique_ptr<Visitor>> m_waiting;
    std::vector<std::shared_ptr<QObject>> m_upgrading; // socket pairs whose WebSocket handshake runs
};
