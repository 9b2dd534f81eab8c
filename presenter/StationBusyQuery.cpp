#include "presenter/StationBusyQuery.h"

#include "common/net/DiscoveryDatagram.h"
#include "common/net/DiscoveryReplyCheck.h"

#include "common/net/SocketSystem.h"
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include <cerrno>

// One question: its socket, the notifier that says a datagram (or a refusal) came, and the end of its wait.
class StationBusyQuery::Question : public QObject {
public:
    Question(StationBusyQuery& owner, Described then) : answered(std::move(then)), m_owner(owner) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_owner.Answer(this, -1); });
    }
    ~Question() override {
        m_notifier.reset();
        CloseSocket();
    }

    void StartWaiting(int timeoutMs) { m_timer.start(std::max(timeoutMs, 0)); }

    // Sends the question to the IPv4 address (network order); false when no socket could be had or the send failed.
    bool Send(uint32_t address, int port) {
        m_fd = socketsystem::OpenDatagram();
        if (m_fd < 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = address;
        const uint8_t query = discovery::kQueryTag;
        if (socketsystem::StartConnect(m_fd, to) != 0 || socketsystem::Send(m_fd, &query, 1, 0) != 1)
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { Read(); });
        return true;
    }

    // The notifier itself stays until the question goes: this may run inside its own notification.
    void CloseSocket() {
        m_timer.stop();
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_fd >= 0)
            socketsystem::CloseSocket(m_fd);
        m_fd = -1;
    }

    Described answered;
    bool answeredAlready = false;

private:
    void Read() {
        uint8_t buf[discovery::kPresenterReceiveSize];
        for (;;) {
            const long n = socketsystem::Receive(m_fd, buf, sizeof buf, 0);
            if (n < 0) {
                // Nothing more for now, or the port refused the question (no station there).
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    m_owner.Answer(this, -1);
                return;
            }
            discovery::DiscoveryReply reply;
            if (discovery::AcceptReply(buf, size_t(n), &reply)) {
                m_owner.Answer(this, reply.busy != 0 ? 1 : 0, reply.description);
                return;
            }
        }
    }

    StationBusyQuery& m_owner;
    SocketHandle m_fd = kNoSocket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
};

StationBusyQuery::StationBusyQuery() = default;

StationBusyQuery::~StationBusyQuery() = default;

void StationBusyQuery::Ask(const std::string& address, int discoveryPort, Answered answered, int timeoutMs) {
    Ask(address, discoveryPort, Described([answered = std::move(answered)](int busy, const std::string&) {
            if (answered)
                answered(busy);
        }),
        timeoutMs);
}

void StationBusyQuery::Ask(const std::string& address, int discoveryPort, Described described, int timeoutMs) {
    m_questions.push_back(std::make_unique<Question>(*this, std::move(described)));
    Question* q = m_questions.back().get();
    q->StartWaiting(timeoutMs);
    in_addr dotted{};
    if (address.empty()) {
        Answer(q, -1);
    } else if (inet_pton(AF_INET, address.c_str(), &dotted) == 1) {
        if (!q->Send(dotted.s_addr, discoveryPort))
            Answer(q, -1);
    } else {
        // Looked up on Qt's own threads; the answer comes back here, unless the question has ended meanwhile.
        QHostInfo::lookupHost(QString::fromStdString(address), q, [this, q, discoveryPort](const QHostInfo& info) {
            for (const QHostAddress& a : info.addresses())
                if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                    if (!q->Send(htonl(a.toIPv4Address()), discoveryPort))
                        Answer(q, -1);
                    return;
                }
            Answer(q, -1);
        });
    }
}

void StationBusyQuery::Answer(Question* question, int busy, const std::string& description) {
    if (question->answeredAlready)
        return;
    question->answeredAlready = true;
    question->CloseSocket();
    // Told once Ask and the notification in hand have returned; the question goes before its callback runs.
    QMetaObject::invokeMethod(
        this,
        [this, question, busy, description] {
            auto at = std::find_if(m_questions.begin(), m_questions.end(),
                                   [question](const std::unique_ptr<Question>& q) { return q.get() == question; });
            if (at == m_questions.end())
                return;
            const Described answered = std::move((*at)->answered);
            m_questions.erase(at);
            if (answered)
                answered(busy, description);
        },
        Qt::QueuedConnection);
}
