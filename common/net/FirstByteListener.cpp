/*
 * Sorts accepted TCP connections by their first byte and hands each to the plain or the web taker,
 * directly or after a TLS handshake. An accepted stream is wrapped in an entry that owns it and
 * receives its events; the entry stays in a list ordered by arrival until it is decided, dropped
 * or overdue. Leaving the list goes through Take, or through CloseOverdue and Close for many at
 * once. One timer follows the earliest deadline and is set again whenever the list changes.
 */
#include "common/net/FirstByteListener.h"

#include "common/net/TcpTransport.h"
#include "common/net/TlsTransport.h"

#include <algorithm>
#include <sys/socket.h>

// One connection waiting for its first byte or its handshake; the owner of its transport meanwhile.
struct FirstByteListener::Undecided final : ByteTransportOwner {
    Undecided(FirstByteListener& listener, std::unique_ptr<TcpTransport> stream, PeerIdentity from,
              std::chrono::steady_clock::time_point until)
        : owner(listener), tcp(std::move(stream)), peer(from), deadline(until) {
        tcp->SetOwner(this);
    }
    // The body runs before the members are destroyed, so the transports lose their pointer to this
    // entry before they go and cannot call into it while it is being torn down.
    ~Undecided() {
        if (tcp)
            tcp->SetOwner(nullptr);
        if (tls)
            tls->SetOwner(nullptr);
    }

    // Every call may end in this entry's destruction: nothing is touched after it.
    void OnTransportReceive(int error) override {
        // The entry returned by Take is discarded here, which destroys this object and its
        // transport within the call.
        if (error != 0)
            owner.Take(*this);
        else if (tcp)
            owner.OnFirstBytes(*this);
    }
    void OnTransportConnectResult(int error) override { owner.OnHandshakeResult(*this, error); }
    void OnTransportClose(int) override { owner.Take(*this); }

    FirstByteListener& owner;
    std::unique_ptr<TcpTransport> tcp; // until the first byte
    std::unique_ptr<TlsTransport> tls; // from a 0x16 until the handshake is over
    PeerIdentity peer;
    std::chrono::steady_clock::time_point deadline;
};

// Judges by one byte alone; whether the kind is actually served depends on the server context and
// the web taker, which OnFirstBytes checks.
FirstByteListener::Kind FirstByteListener::KindOf(uint8_t first) {
    if (first == 'S')
        return Kind::kPlain;
    if (first == 0x16)
        return Kind::kTls;
    if (first == 'G')
        return Kind::kPlainWeb;
    return Kind::kRefused;
}

FirstByteListener::FirstByteListener(Accepted accepted, std::shared_ptr<TlsContext> serverContext, Limits limits,
                                     Clock clock)
    : m_accepted(std::move(accepted)), m_serverContext(std::move(serverContext)), m_limits(limits),
      m_clock(std::move(clock)), m_timer([this] { CloseOverdue(); }),
      m_tcp([this](std::unique_ptr<ByteTransport> transport) { OnAccepted(std::move(transport)); }) {}

// Members go in reverse order of declaration: the TCP listener and the timer, whose callbacks use
// the list, are gone before the list itself.
FirstByteListener::~FirstByteListener() = default;

int FirstByteListener::Open(unsigned port, const char* address, int backlog) {
    return m_tcp.Open(port, address, backlog);
}

void FirstByteListener::Close() {
    m_tcp.Close();
    m_undecided.clear();
    m_timer.Stop();
}

int FirstByteListener::GetSockName(std::string& address, unsigned& port) const {
    return m_tcp.GetSockName(address, port);
}

void FirstByteListener::OnAccepted(std::unique_ptr<ByteTransport> transport) {
    // Two smart pointers hold the same object until the release below. That is harmless in
    // between, since a failed cast leaves `tcp` null and `transport` still the owner.
    std::unique_ptr<TcpTransport> tcp(dynamic_cast<TcpTransport*>(transport.get()));
    if (!tcp)
        return; // not a TCP stream: dropped with `transport`
    transport.release();
    const PeerIdentity peer = tcp->Peer();
    // With a bound of zero no entry may be held at all. Returning here also guarantees that a full
    // list is not empty, which front() below relies on.
    if (m_limits.mostUndecided == 0 || m_limits.mostUndecidedPerPeer == 0) {
        tcp->ShutdownSending();
        tcp->Close();
        return;
    }
    // A full list makes room rather than refusing the newcomer, so connections that never say anything (from any
    // number of addresses) cannot keep an honest presenter out: its own address's oldest goes when that address has
    // its share, else the oldest of the address that holds the most. An honest connection says its first byte at
    // once and is decided long before it could come to be the oldest.
    const auto countFrom = [&](const PeerIdentity& who) {
        return size_t(std::count_if(m_undecided.begin(), m_undecided.end(),
                                    [&](const auto& waiting) { return waiting->peer == who; }));
    };
    const auto dropOldestFrom = [&](const PeerIdentity& who) {
        // New entries are appended at the end, so the first match is the oldest of that address.
        const auto oldest = std::find_if(m_undecided.begin(), m_undecided.end(),
                                         [&](const auto& waiting) { return waiting->peer == who; });
        if (oldest != m_undecided.end())
            Drop(**oldest);
    };
    // With the default limits, the ninth connection from one address pushes out that address's
    // first, even when 64 are waiting; the total does not grow, so the second test is not needed
    // then.
    if (countFrom(peer) >= m_limits.mostUndecidedPerPeer) {
        dropOldestFrom(peer);
    } else if (m_undecided.size() >= m_limits.mostUndecided) {
        PeerIdentity most = m_undecided.front()->peer;
        size_t mostCount = 0;
        for (const auto& waiting : m_undecided) {
            const size_t n = countFrom(waiting->peer);
            // The strict comparison settles a tie for the address whose entry comes first in the
            // list.
            if (n > mostCount) {
                most = waiting->peer;
                mostCount = n;
            }
        }
        dropOldestFrom(most);
    }
    // The deadline is set once, here; moving on to the handshake does not extend it.
    m_undecided.push_back(std::make_unique<Undecided>(*this, std::move(tcp), peer, m_clock() + m_limits.decideWithin));
    ArmTimer();
}

void FirstByteListener::OnFirstBytes(Undecided& waiting) {
    uint8_t first = 0;
    // Peeking leaves the byte in the stream for whoever gets the transport, be it a taker or the
    // TLS handshake.
    const int got = waiting.tcp->Socket().Receive(&first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got != 1)
        return; // nothing yet; the stream's end comes as its close
    const Kind kind = KindOf(first);
    switch (kind) {
    case Kind::kPlainWeb:
        if (!m_web)
            break;
        [[fallthrough]];
    case Kind::kPlain: {
        // The entry leaves the list and the transport is unhooked before the taker runs, so the
        // taker receives a stream without an owner and later events cannot reach a destroyed
        // entry.
        std::unique_ptr<Undecided> decided = Take(waiting);
        std::unique_ptr<TcpTransport> tcp = std::move(decided->tcp);
        tcp->SetOwner(nullptr);
        decided.reset();
        const Accepted& taker = kind == Kind::kPlainWeb ? m_web : m_accepted;
        if (taker)
            taker(std::move(tcp));
        return;
    }
    case Kind::kTls:
        if (m_serverContext) {
            // The entry stops listening to the TCP stream before TLS takes it over. If no TLS
            // transport results, both pointers are empty and Drop merely removes the entry.
            waiting.tcp->SetOwner(nullptr);
            waiting.tls = TlsTransport::Server(m_serverContext, std::move(waiting.tcp));
            if (waiting.tls) {
                waiting.tls->SetOwner(&waiting);
                return; // the stream's readiness goes on to the handshake
            }
        }
        break;
    case Kind::kRefused:
        break;
    }
    Drop(waiting);
}

void FirstByteListener::Drop(Undecided& waiting) {
    // Taken out before closing, so a close event arriving meanwhile finds no entry and Take
    // returns null.
    std::unique_ptr<Undecided> refused = Take(waiting);
    if (refused->tcp) {
        refused->tcp->ShutdownSending();
        refused->tcp->Close();
    }
}

void FirstByteListener::OnHandshakeResult(Undecided& waiting, int error) {
    std::unique_ptr<Undecided> decided = Take(waiting);
    if (error != 0 || !decided->tls)
        return; // the transport closed itself
    std::unique_ptr<TlsTransport> tls = std::move(decided->tls);
    tls->SetOwner(nullptr);
    decided.reset();
    if (m_web && tls->NegotiatedProtocol() == "http/1.1")
        m_web(std::move(tls));
    else if (m_accepted)
        m_accepted(std::move(tls));
}

// The caller becomes the owner: ignoring the result destroys the entry, and `waiting` must not be
// used afterwards.
std::unique_ptr<FirstByteListener::Undecided> FirstByteListener::Take(Undecided& waiting) {
    std::unique_ptr<Undecided> taken;
    const auto at = std::find_if(m_undecided.begin(), m_undecided.end(),
                                 [&](const auto& entry) { return entry.get() == &waiting; });
    if (at != m_undecided.end()) {
        taken = std::move(*at);
        m_undecided.erase(at);
    }
    ArmTimer();
    return taken;
}

void FirstByteListener::CloseOverdue() {
    const auto now = m_clock();
    // Overdue entries are moved out before any is closed, because closing can call back into Take,
    // which must not alter the list during the walk. They stay alive here until all are closed.
    std::vector<std::unique_ptr<Undecided>> overdue;
    for (auto at = m_undecided.begin(); at != m_undecided.end();) {
        if ((*at)->deadline <= now) {
            overdue.push_back(std::move(*at));
            at = m_undecided.erase(at);
        } else {
            ++at;
        }
    }
    for (const auto& waiting : overdue) {
        // An entry holds its TCP stream until a handshake starts and the TLS transport from then
        // on.
        ByteTransport* transport = waiting->tcp ? static_cast<ByteTransport*>(waiting->tcp.get()) : waiting->tls.get();
        if (transport) {
            transport->ShutdownSending();
            transport->Close();
        }
    }
    overdue.clear();
    ArmTimer();
}

void FirstByteListener::ArmTimer() {
    if (m_undecided.empty()) {
        m_timer.Stop();
        return;
    }
    auto earliest = m_undecided.front()->deadline;
    for (const auto& waiting : m_undecided)
        earliest = std::min(earliest, waiting->deadline);
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - m_clock());
    // The cast cuts off fractions, so the added millisecond keeps the timer from firing just
    // before the deadline: 2.7 ms left becomes 2, then 3. A deadline already past gives 1 ms.
    m_timer.Start(std::max(delay, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
}
