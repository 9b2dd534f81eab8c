// The seam under MessageConnection, over real loopback sockets with Qt's loop delivering the notifications: a
// transport of another kind (a checking decorator over the TCP transport, shaped as an encrypted session would be:
// every call that touches the session enters it) carries a connection whose two sender threads and owning thread
// use it at once; TcpListener hands out connected transports that name their peer; the station admits any
// transport and closes a surplus one at once.

#include "common/net/ByteTransport.h"
#include "common/net/MessageConnection.h"
#include "common/net/MessageRecord.h"
#include "common/net/TcpListener.h"
#include "common/net/TcpTransport.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/PayloadAsSent.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsFolder.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::PumpFor;
using testsupport::PumpUntil;

// True while this thread is inside a session call of any checking transport.
thread_local bool t_inSession = false;

// A transport over another one, as an encrypted session wraps its TCP stream: every receive, send, shutdown and
// close enters the session, under the session lock when `serialise` is on. It counts what a shared session could
// not survive: two threads inside at once, a session call made from inside one (with a real lock: a deadlock), and
// an event delivered inside the session or off the owning thread. Each session call holds the session a little
// while, so calls that may overlap do.
class SessionCheckingTransport final : public ByteTransport, private ByteTransportOwner {
public:
    // The session calls in the order they were made; it outlives the transport.
    struct CallLog {
        std::mutex lock;
        std::vector<std::string> calls;
    };

    SessionCheckingTransport(std::unique_ptr<ByteTransport> inner, bool serialise,
                             std::shared_ptr<CallLog> log = std::make_shared<CallLog>())
        : m_inner(std::move(inner)), m_serialise(serialise), m_log(std::move(log)) {
        m_inner->SetOwner(this);
    }
    ~SessionCheckingTransport() override { m_inner->SetOwner(nullptr); }

    void SetOwner(ByteTransportOwner* owner) override { m_owner = owner; }
    int Receive(void* buffer, int size) override {
        Session s(*this, "Receive");
        return m_inner->Receive(buffer, size);
    }
    int Send(const void* bytes, int count) override {
        Session s(*this, "Send");
        return m_inner->Send(bytes, count);
    }
    int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) override {
        Session s(*this, "SendPair");
        return m_inner->SendPair(first, firstCount, second, secondCount);
    }
    bool SendWrittenInPlace(size_t room, InPlaceWriter write) override {
        Session s(*this, "SendWrittenInPlace");
        return m_inner->SendWrittenInPlace(room, write);
    }
    void ShutdownSending() override {
        Session s(*this, "ShutdownSending");
        m_inner->ShutdownSending();
    }
    void Close() override {
        Session s(*this, "Close");
        m_inner->Close();
    }
    void FatalError(int error) override {
        Session s(*this, "FatalError");
        m_inner->FatalError(error);
    }
    void DiscardPending() override {
        Session s(*this, "DiscardPending");
        m_inner->DiscardPending();
    }
    int Connected() const override { return m_inner->Connected(); }
    void SetConnected(int connected) override { m_inner->SetConnected(connected); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    size_t PendingByteCount() const override { return m_inner->PendingByteCount(); }
    int SendPending() const override { return m_inner->SendPending(); }
    void Post(std::function<void()> call) override { m_inner->Post(std::move(call)); }
    int SetOption(int level, int name, int value) override { return m_inner->SetOption(level, name, value); }
    PeerIdentity Peer() const override { return m_inner->Peer(); }

    std::atomic<int> overlaps{0};
    std::atomic<int> reentries{0};
    std::atomic<int> eventsInSession{0};
    std::atomic<int> eventsOffOwner{0};
    std::atomic<long> sessionCalls{0};

private:
    class Session {
    public:
        Session(SessionCheckingTransport& t, const char* call) : m_t(t) {
            {
                std::lock_guard<std::mutex> guard(t.m_log->lock);
                t.m_log->calls.emplace_back(call);
            }
            if (t_inSession) {
                ++t.reentries;
                m_nested = true;
                return;
            }
            if (t.m_serialise)
                t.m_session.lock();
            t_inSession = true;
            if (t.m_inside.fetch_add(1) > 0)
                ++t.overlaps;
            ++t.sessionCalls;
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        ~Session() {
            if (m_nested)
                return;
            m_t.m_inside.fetch_sub(1);
            t_inSession = false;
            if (m_t.m_serialise)
                m_t.m_session.unlock();
        }

    private:
        SessionCheckingTransport& m_t;
        bool m_nested = false;
    };

    void Event() {
        if (t_inSession)
            ++eventsInSession;
        if (std::this_thread::get_id() != m_ownerThread)
            ++eventsOffOwner;
    }
    void OnTransportReceive(int error) override {
        Event();
        if (m_owner)
            m_owner->OnTransportReceive(error);
    }
    void OnTransportConnectResult(int error) override {
        Event();
        if (m_owner)
            m_owner->OnTransportConnectResult(error);
    }
    void OnTransportClose(int error) override {
        Event();
        if (m_owner)
            m_owner->OnTransportClose(error);
    }

    std::unique_ptr<ByteTransport> m_inner;
    const bool m_serialise;
    ByteTransportOwner* m_owner = nullptr;
    const std::thread::id m_ownerThread = std::this_thread::get_id();
    std::mutex m_session;
    std::atomic<int> m_inside{0};
    std::shared_ptr<CallLog> m_log;
};

struct Received {
    MessageHeader header;
    Bytes payload;
};

class Recorder final : public MessageHandler {
public:
    void OnConnectionResult(int) override {}
    // A compressed payload is kept as the bytes it stands for.
    bool OnMessage(const MessageRecord& m) override {
        messages.push_back({m.header, testsupport::PayloadAsSent(m)});
        return true;
    }
    void OnStreamBroken() override { ++broken; }
    void OnConnectionClosed(int) override { ++closed; }
    std::vector<Received> messages;
    int broken = 0;
    int closed = 0;
};

using testsupport::PatternBytes;
using testsupport::PatternSize;

// A loopback connection whose accepted end runs on a checking transport that TcpListener's TCP transport is under,
// and whose connecting end is plain TCP.
class CheckedPair {
public:
    explicit CheckedPair(bool serialise)
        : m_listener([this, serialise](std::unique_ptr<ByteTransport> t) {
              auto made = std::make_unique<SessionCheckingTransport>(std::move(t), serialise);
              checked = made.get();
              server = std::make_unique<MessageConnection>(serverSide, std::move(made));
          }) {}

    bool Connect() {
        std::string address;
        unsigned port = 0;
        if (!m_listener.Open(0, "127.0.0.1", 5) || !m_listener.GetSockName(address, port))
            return false;
        if (!m_clientTcp.Create())
            return false;
        m_clientTcp.Connect("127.0.0.1", port);
        return PumpUntil([&] { return client.Connected() && server && server->Connected(); });
    }

    Recorder serverSide, clientSide;
    std::unique_ptr<MessageConnection> server;
    SessionCheckingTransport* checked = nullptr;

private:
    TcpListener m_listener;
    std::unique_ptr<TcpTransport> m_made = std::make_unique<TcpTransport>();
    TcpTransport& m_clientTcp = *m_made;

public:
    MessageConnection client{clientSide, std::move(m_made)};
};

class ByteTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureSocketApp("byte_transport_test"); }

    static constexpr int kEach = 150;

    // Two threads send on the checked connection (one of them compressed messages, which are written in place)
    // while a third sends to it and this thread, its owner, receives and flushes. Stops early once an overlap is
    // seen when told to.
    static void Exchange(CheckedPair& pair, bool stopAtOverlap) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach && !stop; ++i) {
                    const uint32_t seed = static_cast<uint32_t>(t * 1000 + i);
                    const Bytes p = PatternBytes(PatternSize(seed), seed);
                    pair.server->SendMessage(static_cast<uint16_t>(t + 1), p.data(), static_cast<uint32_t>(p.size()),
                                             t == 1 && i % 2 == 0, static_cast<uint16_t>(i));
                }
            });
        threads.emplace_back([&] {
            for (int i = 0; i < kEach && !stop; ++i) {
                const uint32_t seed = static_cast<uint32_t>(5000 + i);
                const Bytes p = PatternBytes(PatternSize(seed), seed);
                pair.client.SendMessage(7, p.data(), static_cast<uint32_t>(p.size()), false, static_cast<uint16_t>(i));
            }
        });
        PumpUntil(
            [&] {
                if (stopAtOverlap && pair.checked->overlaps > 0)
                    stop = true;
                return stop ||
                       (pair.clientSide.messages.size() == 2 * kEach && pair.serverSide.messages.size() == kEach);
            },
            30000);
        for (std::thread& t : threads)
            t.join();
    }
};

TEST_F(ByteTransportTest, SendersAndTheOwningThreadEnterTheSessionOneAtATimeUnderItsLock) {
    CheckedPair pair(true);
    ASSERT_TRUE(pair.Connect());
    Exchange(pair, false);
    ASSERT_EQ(pair.clientSide.messages.size(), 2u * kEach);
    ASSERT_EQ(pair.serverSide.messages.size(), size_t(kEach));
    // Every message whole and in its sender's order, through the other transport both ways.
    int next[2] = {};
    for (const Received& r : pair.clientSide.messages) {
        const int t = r.header.type - 1;
        ASSERT_TRUE(t == 0 || t == 1);
        ASSERT_EQ(next[t], r.header.extra);
        const uint32_t seed = static_cast<uint32_t>(t * 1000 + next[t]);
        ASSERT_EQ(PatternBytes(PatternSize(seed), seed), r.payload);
        ++next[t];
    }
    for (int i = 0; i < kEach; ++i) {
        const uint32_t seed = static_cast<uint32_t>(5000 + i);
        ASSERT_EQ(PatternBytes(PatternSize(seed), seed), pair.serverSide.messages[size_t(i)].payload) << i;
    }
    const SessionCheckingTransport& checked = *pair.checked;
    EXPECT_GT(checked.sessionCalls.load(), 3L * kEach);
    EXPECT_EQ(checked.overlaps.load(), 0);
    EXPECT_EQ(checked.reentries.load(), 0) << "the connection called the transport from inside a session call";
    EXPECT_EQ(checked.eventsInSession.load(), 0) << "an event came inside the session";
    EXPECT_EQ(checked.eventsOffOwner.load(), 0) << "an event came on a sender's thread";
    EXPECT_EQ(pair.serverSide.broken + pair.serverSide.closed + pair.clientSide.broken + pair.clientSide.closed, 0);

    // A send that fails on a sender's thread (the peer has gone) is told to the owner on the owning thread, after
    // the session call has ended.
    pair.client.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread sender([&] {
        const Bytes p(1000, 1);
        for (int i = 0; i < 20 && pair.server->Connected(); ++i)
            pair.server->SendMessage(3, p.data(), 1000);
    });
    sender.join();
    EXPECT_EQ(pair.server->Connected(), 0);
    EXPECT_EQ(pair.serverSide.closed, 0) << "not on the sender's thread";
    ASSERT_TRUE(PumpUntil([&] { return pair.serverSide.closed == 1; }));
    PumpFor(30);
    EXPECT_EQ(pair.serverSide.closed, 1);
    EXPECT_EQ(checked.reentries.load(), 0);
    EXPECT_EQ(checked.eventsInSession.load(), 0);
    EXPECT_EQ(checked.eventsOffOwner.load(), 0);
}

// The lock is what keeps them apart: without it the connection's threads are inside the transport at once, so a
// transport with a shared session must take it.
TEST_F(ByteTransportTest, WithoutTheSessionLockTheConnectionsThreadsOverlapInsideTheTransport) {
    CheckedPair pair(false);
    ASSERT_TRUE(pair.Connect());
    Exchange(pair, true);
    EXPECT_GT(pair.checked->overlaps.load(), 0);
}

TEST_F(ByteTransportTest, TcpListenerHandsOutConnectedTransportsThatNameTheirPeer) {
    std::vector<std::unique_ptr<ByteTransport>> accepted;
    TcpListener listener([&](std::unique_ptr<ByteTransport> t) { accepted.push_back(std::move(t)); });
    ASSERT_EQ(listener.Open(0, "127.0.0.1", 5), 1);
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));
    EXPECT_EQ(address, "127.0.0.1");

    TcpListener taken([](std::unique_ptr<ByteTransport>) {});
    EXPECT_EQ(taken.Open(port, "127.0.0.1", 5), 0) << "the port is held";

    int fds[2] = {-1, -1};
    uint16_t localPorts[2] = {};
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fds[i], reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&local), &length);
        localPorts[i] = ntohs(local.sin_port);
    }
    ASSERT_TRUE(PumpUntil([&] { return accepted.size() == 2; }));
    for (int i = 0; i < 2; ++i) {
        ByteTransport& t = *accepted[size_t(i)];
        EXPECT_EQ(t.Connected(), 1);
        EXPECT_TRUE(t.IsOpen());
        EXPECT_EQ(t.Peer().Name(), "127.0.0.1:" + std::to_string(localPorts[i]));
        EXPECT_EQ(t.Peer(), PeerIdentity(htonl(INADDR_LOOPBACK)));
    }
    // A transport without a stream names nobody.
    EXPECT_FALSE(TcpTransport().Peer().Known());
    for (int fd : fds)
        ::close(fd);
}

// The station admits what a listener hands out, whatever its kind, and builds the channel on it; a connection
// it refuses at once (from an address the operator disconnected) has its sending shut down and is closed, and
// nothing else is done with it.
TEST_F(ByteTransportTest, AdmissionBuildsChannelsOnAnyTransportAndShutsDownThenClosesTheSurplus) {
    testsupport::SettingsFolder settings;
    StationSettings::SetMultiScreen(0); // one place
    StationChannelHooks hooks;
    hooks.postChannelClosed = [](int) {};
    hooks.screenSize = [] { return std::pair<int, int>(1024, 768); };
    hooks.makePlaybackDevice = [] { return std::make_unique<testsupport::FakePlaybackDevice>(); };
    ChannelList channels(hooks);
    using CallLog = SessionCheckingTransport::CallLog;
    std::vector<std::shared_ptr<CallLog>> logs;
    std::vector<int> admitted;
    TcpListener listener([&](std::unique_ptr<ByteTransport> t) {
        logs.push_back(std::make_shared<CallLog>());
        admitted.push_back(channels.Admit(std::make_unique<SessionCheckingTransport>(std::move(t), true, logs.back())));
    });
    ASSERT_EQ(listener.Open(0, "127.0.0.1", 5), 1);
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));
    auto connect = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return fd;
    };

    const int first = connect();
    ASSERT_TRUE(PumpUntil([&] { return admitted.size() == 1; }));
    EXPECT_EQ(admitted[0], 1);
    ASSERT_EQ(channels.Pending(), 1u); // it waits for its access check in the admission pool
    EXPECT_EQ(channels.Count(), 0);
    EXPECT_EQ(channels.PendingChannel(0)->Peer(), PeerIdentity(htonl(INADDR_LOOPBACK)));
    EXPECT_EQ(channels.PendingChannel(0)->Connected(), 1);
    channels.DisconnectedByOperator(*channels.PendingChannel(0));

    const int surplus = connect();
    ASSERT_TRUE(PumpUntil([&] { return admitted.size() == 2; }));
    EXPECT_EQ(admitted[1], 0);
    EXPECT_EQ(channels.Pending(), 1u);
    EXPECT_EQ(logs[1]->calls, (std::vector<std::string>{"ShutdownSending", "Close"}));
    char byte = 0;
    EXPECT_TRUE(PumpUntil([&] { return ::recv(surplus, &byte, 1, MSG_DONTWAIT) == 0; }, 3000))
        << "the surplus connection sees the end of the stream";
    // The admitted one is untouched by the other's refusal.
    std::lock_guard<std::mutex> guard(logs[0]->lock);
    for (const std::string& call : logs[0]->calls)
        EXPECT_TRUE(call != "ShutdownSending" && call != "Close") << call;
    EXPECT_EQ(channels.PendingChannel(0)->Connected(), 1);
    ::close(first);
    ::close(surplus);
}

} // namespace
