/*
 * Receives new connections, reads the HTTP request head of each and decides what becomes of it.
 * Take() puts a connection into m_waiting as a Visitor, which collects bytes until the head is
 * complete and then calls OnHead. From there it gets an answer, or Upgrade() takes its transport
 * out and runs the WebSocket handshake over a socket pair kept in m_upgrading; the finished
 * WebSocketTransport goes to m_presenters. Visitors that neither finish nor leave are dropped by
 * the timer through CloseOverdue.
 */
#include "station/BrowserFrontDoor.h"

#include "common/net/TlsTransport.h"
#include "station/TransportSocketPair.h"
#include "station/WebSocketTransport.h"

#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cctype>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace {

std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A host a redirect may name: letters, digits, dots and hyphens (a name or an IPv4 address), at most 253.
bool PlainHost(const std::string& host) {
    // The host is copied into the Location header and the address built from it, so line breaks,
    // slashes and other separators must not pass.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-';
    });
}

// `extra` must be whole header lines, each ending in "\r\n", because "Connection: close" is
// appended directly after it.
std::string HttpAnswer(const char* status, const char* type, const std::string& body, const std::string& extra = {}) {
    std::string out = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" + extra +
                      "Connection: close\r\n\r\n";
    return out + body;
}

} // namespace

// One connection from its arrival until it is removed or upgraded. m_waiting owns it, so
// owner.Remove(*this) destroys the object and the caller must return at once without touching a
// member.
struct BrowserFrontDoor::Visitor final : ByteTransportOwner {
    Visitor(BrowserFrontDoor& door, std::unique_ptr<ByteTransport> stream, bool secure)
        : owner(door), transport(std::move(stream)), tls(secure), peer(transport->Peer()),
          deadline(std::chrono::steady_clock::now() + kDeadline) {
        transport->SetOwner(this);
    }
    ~Visitor() {
        // The transport is null when Upgrade() has moved it out; then there is nothing to close.
        // Otherwise the owner is cleared first, so closing cannot call back into an object being
        // destroyed.
        if (transport) {
            transport->SetOwner(nullptr);
            if (transport->IsOpen()) {
                transport->ShutdownSending();
                transport->Close();
            }
        }
    }
    void OnTransportReceive(int error) override {
        if (error != 0) {
            owner.Remove(*this);
            return;
        }
        // Once answered, further input is read and thrown away: closing a TCP socket with unread
        // bytes can send a reset, which may cost the browser the answer.
        if (answered) {
            char drain[512];
            while (transport->Receive(drain, sizeof drain) > 0) {
            }
            return;
        }
        char chunk[1024];
        for (;;) {
            // Zero counts as the end of the stream and removes the visitor. A negative result ends
            // this round, and the part of the head read so far waits for the next notification.
            const int got = transport->Receive(chunk, sizeof chunk);
            if (got == 0) {
                owner.Remove(*this);
                return;
            }
            if (got < 0)
                return;
            head.append(chunk, size_t(got));
            // The search covers the whole collected head, so a blank line split between two chunks
            // is still found. If it ends beyond kMaxHeadBytes, the size test below answers 431
            // instead.
            const size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos && end + 4 <= kMaxHeadBytes) {
                owner.OnHead(*this); // may destroy this
                return;
            }
            if (head.size() > kMaxHeadBytes) {
                owner.Answer(*this, HttpAnswer("431 Request Header Fields Too Large", "text/plain", "Too long.\n"));
                return;
            }
        }
    }
    void OnTransportConnectResult(int) override {}
    void OnTransportClose(int) override { owner.Remove(*this); }

    BrowserFrontDoor& owner;
    std::unique_ptr<ByteTransport> transport;
    bool tls;
    PeerIdentity peer;
    // Set once on arrival; incoming bytes do not extend it, so a slow sender cannot hold its
    // place.
    std::chrono::steady_clock::time_point deadline;
    // May also hold bytes that came after the blank line, since reading goes by chunks.
    std::string head;
    bool answered = false;
};

BrowserFrontDoor::BrowserFrontDoor(ConnectionListener::Accepted presenters, PageMaker page, PortSource port)
    : m_presenters(std::move(presenters)), m_page(std::move(page)), m_port(std::move(port)) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &BrowserFrontDoor::CloseOverdue);
    // A check each second means an overdue visitor can outlive its deadline by about that long.
    timer->start(1000);
}

// Defined here, where Visitor is a complete type, as destroying the unique_ptrs in m_waiting
// requires.
BrowserFrontDoor::~BrowserFrontDoor() = default;

void BrowserFrontDoor::Take(std::unique_ptr<ByteTransport> transport) {
    if (!transport)
        return;
    // The transport's type tells whether the connection is encrypted; OnHead serves the page and
    // upgrades on TLS alone.
    const bool secure = dynamic_cast<TlsTransport*>(transport.get()) != nullptr;
    const PeerIdentity peer = transport->Peer();
    const auto fromPeer = [&](const PeerIdentity& who) {
        return size_t(std::count_if(m_waiting.begin(), m_waiting.end(), [&](const auto& v) { return v->peer == who; }));
    };
    // Visitors are appended at the back, so the first match is this peer's oldest one, and the
    // front is the oldest of all. Room is made by dropping that one, and the newcomer is always
    // taken.
    if (fromPeer(peer) >= kMostWaitingPerPeer) {
        Remove(**std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& v) { return v->peer == peer; }));
    } else if (m_waiting.size() >= kMostWaiting) {
        Remove(*m_waiting.front());
    }
    m_waiting.push_back(std::make_unique<Visitor>(*this, std::move(transport), secure));
    Visitor* added = m_waiting.back().get();
    // The request may be in the stream already (the first byte was only peeked at).
    QMetaObject::invokeMethod(
        this,
        [this, added] {
            // The visitor may be gone when the queued call runs, so the pointer is looked up in
            // the list before it is used.
            if (std::any_of(m_waiting.begin(), m_waiting.end(), [&](const auto& v) { return v.get() == added; }))
                added->OnTransportReceive(0);
        },
        Qt::QueuedConnection);
}

bool BrowserFrontDoor::ParseRequest(const std::string& head, Request* out) {
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t firstSpace = line.find(' ');
    const size_t lastSpace = line.rfind(' ');
    // For "GET /present HTTP/1.1" the spaces are at 3 and 12, so the path is the 8 characters from
    // 4. A line with fewer than two spaces is refused.
    if (firstSpace == std::string::npos || lastSpace == firstSpace || line.compare(lastSpace + 1, 7, "HTTP/1.") != 0)
        return false;
    out->method = line.substr(0, firstSpace);
    out->path = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    out->host.clear();
    out->upgradeToWebSocket = false;
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        const size_t end = head.find("\r\n", at);
        const std::string field = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? head.size() : end + 2;
        const size_t colon = field.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(Trimmed(field.substr(0, colon)));
        const std::string value = Trimmed(field.substr(colon + 1));
        if (name == "host") {
            // The port is cut off: "station:8443" gives "station". An IPv6 address such as
            // "[fe80::1]" leaves "[fe80", which PlainHost refuses, so the host stays empty and
            // RedirectAnswer falls back to its 400 text.
            const std::string host = value.substr(0, value.find(':'));
            if (PlainHost(host))
                out->host = host;
        } else if (name == "upgrade") {
            out->upgradeToWebSocket = Lower(value) == "websocket";
        }
    }
    return true;
}

std::string BrowserFrontDoor::RedirectAnswer(const Request& request, unsigned port) {
    if (request.host.empty())
        return HttpAnswer("400 Bad Request", "text/plain; charset=utf-8",
                          "Open this station's page with https:// and its address, port " + std::to_string(port) +
                              ".\n");
    const std::string address = "https://" + request.host + ":" + std::to_string(port) + "/";
    return HttpAnswer("301 Moved Permanently", "text/plain; charset=utf-8",
                      "This station's page is at " + address + "\nType that address, with https://, to present.\n",
                      "Location: " + address + "\r\n");
}

void BrowserFrontDoor::OnHead(Visitor& visitor) {
    Request request;
    if (!ParseRequest(visitor.head, &request)) {
        Answer(visitor, HttpAnswer("400 Bad Request", "text/plain", "Bad request.\n"));
        return;
    }
    // Comes before the method and path are looked at, so an unencrypted request gets the redirect
    // whatever it asks for.
    if (!visitor.tls) {
        Answer(visitor, RedirectAnswer(request, m_port ? m_port() : 0));
        return;
    }
    if (request.method != "GET") {
        Answer(visitor, HttpAnswer("405 Method Not Allowed", "text/plain", "Only GET.\n", "Allow: GET\r\n"));
        return;
    }
    // The query is cut off before comparing, so "/?x=1" is still the page. Without a '?' the find
    // gives npos and the whole path stays.
    const std::string path = request.path.substr(0, request.path.find('?'));
    // A plain GET of /present without the upgrade header falls through to the 404.
    if (path == "/present" && request.upgradeToWebSocket) {
        Upgrade(visitor);
        return;
    }
    if (path == "/" || path == "/index.html") {
        const QByteArray page = m_page ? m_page() : QByteArray();
        Answer(visitor, HttpAnswer("200 OK", "text/html; charset=utf-8", page.toStdString(),
                                   "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
                                   "style-src 'unsafe-inline'; connect-src 'self'; img-src data:\r\n"));
        return;
    }
    Answer(visitor, HttpAnswer("404 Not Found", "text/plain", "Not here.\n"));
}

void BrowserFrontDoor::Answer(Visitor& visitor, const std::string& answer) {
    // From here on OnTransportReceive discards input instead of adding it to the head, so one
    // visitor is not answered twice.
    visitor.answered = true;
    visitor.transport->Send(answer.data(), int(answer.size()));
    visitor.transport->ShutdownSending();
    // The visitor stays until the browser closes or its deadline, so the answer is not cut off by a reset.
}

void BrowserFrontDoor::Upgrade(Visitor& visitor) {
    const auto at =
        std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& v) { return v.get() == &visitor; });
    if (at == m_waiting.end())
        return;
    std::unique_ptr<Visitor> taken = std::move(*at);
    m_waiting.erase(at);
    // The peer and head are copied out because `visitor` refers to the object that taken.reset()
    // destroys. By then its transport has been moved away, so the destructor does not close the
    // connection.
    const PeerIdentity peer = taken->peer;
    const QByteArray head = QByteArray::fromStdString(taken->head);
    std::unique_ptr<ByteTransport> transport = std::move(taken->transport);
    transport->SetOwner(nullptr);
    taken.reset();

    // The head was already read from the transport, so it is handed to the pair for the WebSocket
    // server, which has to see the request itself.
    std::shared_ptr<TransportSocketPair> pair = TransportSocketPair::Make(std::move(transport), head);
    if (!pair)
        return;
    // Non-secure because the TLS transport already does the encryption. The pair is the server's
    // parent, so the server goes with it.
    auto* server = new QWebSocketServer(QStringLiteral("Orvane"), QWebSocketServer::NonSecureMode, pair.get());
    server->setHandshakeTimeout(int(kDeadline.count()));
    // The handler below belongs to a server that the pair owns; a shared_ptr captured there would
    // keep the pair alive through itself. m_upgrading holds the strong reference during the
    // handshake.
    std::weak_ptr<TransportSocketPair> weak = pair;
    m_upgrading.push_back(pair);
    const auto forget = [this](TransportSocketPair* which) {
        // Forgetting a pair that is no longer listed does nothing, so the success, end and
        // deadline paths may each call it.
        m_upgrading.erase(
            std::remove_if(m_upgrading.begin(), m_upgrading.end(), [which](const auto& p) { return p.get() == which; }),
            m_upgrading.end());
    };
    connect(server, &QWebSocketServer::newConnection, this, [this, server, weak, peer, forget] {
        std::shared_ptr<TransportSocketPair> held = weak.lock();
        std::unique_ptr<QWebSocket> socket(server->nextPendingConnection());
        if (!held || !socket)
            return;
        // Without a parent the unique_ptr is the socket's sole owner.
        socket->setParent(nullptr);
        TransportSocketPair* raw = held.get();
        auto made = std::make_unique<WebSocketTransport>(std::move(socket), held, peer);
        // `held` keeps the pair alive to the end of this handler, even though the list lets go of
        // it here.
        forget(raw);
        if (m_presenters)
            m_presenters(std::move(made));
    });
    // A pair whose upgrade never completes goes at the end of its stream or at the deadline.
    connect(pair.get(), &TransportSocketPair::ended, this, [forget, raw = pair.get()] { forget(raw); });
    // With the pair as context the timer lapses if the pair is destroyed earlier, so `raw` is not
    // used after its end.
    QTimer::singleShot(kDeadline, pair.get(), [forget, raw = pair.get()] { forget(raw); });
    // Comes last, so the handlers are connected before the handshake can finish.
    server->handleConnection(pair->TakeFarEnd());
}

void BrowserFrontDoor::Remove(Visitor& visitor) {
    const auto at =
        std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto& v) { return v.get() == &visitor; });
    if (at == m_waiting.end())
        return;
    // The visitor leaves the list before it is destroyed at the end of the function, so a call
    // arriving meanwhile finds a list without it. One that is not listed is ignored.
    std::unique_ptr<Visitor> gone = std::move(*at);
    m_waiting.erase(at);
}

void BrowserFrontDoor::CloseOverdue() {
    const auto now = std::chrono::steady_clock::now();
    // Overdue visitors are moved here and destroyed after the loop, so closing their transports
    // cannot disturb the iteration over m_waiting.
    std::vector<std::unique_ptr<Visitor>> overdue;
    for (auto at = m_waiting.begin(); at != m_waiting.end();) {
        if ((*at)->deadline <= now) {
            overdue.push_back(std::move(*at));
            at = m_waiting.erase(at);
        } else {
            ++at;
        }
    }
}
