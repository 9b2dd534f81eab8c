#pragma once
// FirstByteListener: one TCP port for the plain protocol and for TLS. Each accepted connection is undecided until
// its first byte, read with MSG_PEEK so it stays in the stream: 'S' (a plain message starts "SENT") hands the TCP
// transport out as it is, byte for byte what a TcpListener would have; 0x16 (a TLS handshake record) puts a server
// TlsTransport over it, which is handed out once its handshake is done; anything else closes the connection, as
// do silence, a failed handshake or a handshake not done by the deadline. Without a server context, TLS is closed
// like any other byte.
//
// Undecided connections are bounded: each gets `decideWithin` (first byte and handshake together), at most
// `mostUndecidedPerPeer` wait from one address (PeerIdentity.h: the host address, not the port) and at most
// `mostUndecided` in all. A newcomer beyond either bound is taken all the same and makes room: the oldest from its
// own address goes (shut down and closed) when that address has its share, else the oldest from the address that
// holds the most. Owning thread only, as ConnectionListener.h says.

#include "common/net/ConnectionListener.h"
#include "common/net/OneShotTimer.h"
#include "common/net/TcpListener.h"
#include "common/net/TlsContext.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TcpTransport;
class TlsTransport;

// How long a connection may stay undecided, and how many may be at once.
struct FirstByteLimits {
    std::chrono::milliseconds decideWithin{10000};
    size_t mostUndecided = 64;
    size_t mostUndecidedPerPeer = 8;
};

class FirstByteListener final : public ConnectionListener {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    using Limits = FirstByteLimits;

    // What a first byte makes of a connection.
    // 'G' is a browser's plain "GET": it goes to the web taker, when there is one (SetWebTaker).
    enum class Kind { kPlain, kTls, kPlainWeb, kRefused };
    static Kind KindOf(uint8_t first);

    // `serverContext` may be null (plain only). The clock tells the deadlines (a test's may jump); the timer that
    // looks at them runs on real time.
    FirstByteListener(Accepted accepted, std::shared_ptr<TlsContext> serverContext, Limits limits = {},
                      Clock clock = std::chrono::steady_clock::now);
    ~FirstByteListener() override;

    int Open(unsigned port, const char* address, int backlog) override;
    void Close() override;
    int GetSockName(std::string& address, unsigned& port) const override;

    // Where browsers go: connections whose first byte is 'G' (a plain TCP transport, unread) and TLS ones whose
    // handshake chose "http/1.1" by ALPN (TlsContext.h). Without it, 'G' is refused and every TLS connection goes
    // to the accepted callback.
    void SetWebTaker(Accepted taker) { m_web = std::move(taker); }

    size_t UndecidedCount() const { return m_undecided.size(); }
    // Closes every undecided connection whose deadline has passed by the clock; the timer runs it too.
    void CloseOverdue();

private:
    struct Undecided;

    void OnAccepted(std::unique_ptr<ByteTransport> transport);
    void OnFirstBytes(Undecided& waiting);
    void OnHandshakeResult(Undecided& waiting, int error);
    // Takes the entry out of the list, and its transport with it.
    std::unique_ptr<Undecided> Take(Undecided& waiting);
    // Takes the entry out and shuts down and closes its stream.
    void Drop(Undecided& waiting);
    void ArmTimer();

    Accepted m_accepted;
    Accepted m_web;
    std::shared_ptr<TlsContext> m_serverContext;
    Limits m_limits;
    Clock m_clock;
    std::vector<std::unique_ptr<Undecided>> m_undecided;
    OneShotTimer m_timer;
    TcpListener m_tcp;
};
