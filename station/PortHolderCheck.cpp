/*
 * Settles a yes-or-no question either from a program path or by sending UDP queries to loopback.
 * Start opens the socket, then the timer drives Ask and the notifier drives Read on the event
 * loop. Each outcome goes through Finish, which closes the socket and queues the callback. An m_fd
 * of -1 means that no query is in progress.
 */
#include "station/PortHolderCheck.h"

#include "common/net/DiscoveryDatagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

PortHolderCheck::~PortHolderCheck() {
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    CloseSocket();
}

bool PortHolderCheck::IsStationProgram(const std::string& path) {
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is the name.
    // The second rfind, limited to position 0, is a prefix test.
    return path.substr(path.rfind('/') + 1).rfind("OrvaneStation", 0) == 0;
}

void PortHolderCheck::Start(const std::string& holderProgram, bool askDiscovery, int discoveryPort, Answered answered,
                            int tryMs) {
    // Stored before any early return, since Finish drops the answer when no callback is set.
    m_answered = std::move(answered);
    if (!holderProgram.empty())
        return Finish(IsStationProgram(holderProgram));
    if (!askDiscovery)
        return Finish(false);
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return Finish(false);
    m_port = discoveryPort;
    m_triesLeft = kTries;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { Read(); });
    connect(&m_tryTimer, &QTimer::timeout, this, [this] { Ask(); });
    m_tryTimer.start(tryMs);
    Ask();
}

void PortHolderCheck::Ask() {
    if (m_fd < 0)
        return;
    // With tryMs 1000, queries go out at 0 and 1000 ms, and the tick at 2000 ms finds no tries
    // left and answers no.
    if (m_triesLeft-- <= 0)
        return Finish(false); // both tries went unanswered
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(m_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto query = discovery::EncodeQuery();
    if (::sendto(m_fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        ssize_t(query.size()))
        Finish(false);
}

void PortHolderCheck::Read() {
    uint8_t reply[discovery::kPresenterReceiveSize];
    ssize_t n;
    // Drains the non-blocking socket until recv returns -1. Empty or unparsable datagrams are
    // passed over, and the wait goes on.
    while (m_fd >= 0 && (n = ::recv(m_fd, reply, sizeof reply, 0)) >= 0) {
        discovery::DiscoveryReply parsed;
        if (n > 0 && discovery::ParseReply(reply, size_t(n), &parsed))
            return Finish(true);
    }
}

void PortHolderCheck::CloseSocket() {
    m_tryTimer.stop();
    if (m_notifier)
        m_notifier->setEnabled(false); // it may be the one whose notification is running
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void PortHolderCheck::Finish(bool anotherStation) {
    CloseSocket();
    if (!m_answered)
        return;
    // Told once Start and the notification in hand have returned.
    QMetaObject::invokeMethod(
        this,
        [this, anotherStation] {
            // Taken out and cleared before the call, so Waiting() is already false inside the
            // callback; a moved-from std::function is not guaranteed to be empty.
            if (Answered answered = std::move(m_answered)) {
                m_answered = nullptr;
                answered(anotherStation);
            }
        },
        Qt::QueuedConnection);
}
