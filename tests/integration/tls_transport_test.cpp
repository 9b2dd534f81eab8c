// Encrypted sessions over real loopback sockets with Qt's loop delivering the notifications: a TLS transport pair
// under MessageConnection (senders on two threads, large compressed messages, a peer gone in the middle of a
// record), the client's pin check, a capture of the bytes on the wire, and the first-byte listener in front of a
// real ChannelList: plain presenters as before, TLS clients through, garbage, silence and floods closed.

#include "common/net/FirstByteListener.h"
#include "common/net/MessageConnection.h"
#include "common/net/MessageRecord.h"
#include "common/net/TlsContext.h"
#include "common/net/TlsTransport.h"
#include "common/net/WireProtocol.h"
#include "presenter/PresenterConnection.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationIdentity.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/PatternBytes.h"
#include "tests/support/PayloadAsSent.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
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

using testsupport::PatternBytes;
using testsupport::PatternSize;

struct Received {
    MessageHeader header;
    Bytes payload;
};

// The handler of a connection under test: every message (a compressed one as the bytes it stands for), the
// connect result and how the connection ended.
class Recorder final : public MessageHandler {
public:
    void OnConnectionResult(int error) override { results.push_back(error); }
    bool ReadyForMessage() override { return ready; }
    bool OnMessage(const MessageRecord& m) override {
        messages.push_back({m.header, testsupport::PayloadAsSent(m)});
        return true;
    }
    void OnStreamBroken() override { ++broken; }
    void OnConnectionClosed(int error) override {
        ++closed;
        closeError = error;
    }
    int Count(uint16_t type) const {
        return int(
            std::count_if(messages.begin(), messages.end(), [&](const Received& r) { return r.header.type == type; }));
    }
    bool ready = true;
    std::vector<int> results;
    std::vector<Received> messages;
    int broken = 0;
    int closed = 0;
    int closeError = -1;
};

// The presenter's lifecycle reduced to its handshake (BeginHandshake and the probe on the connect result), over TLS.
class SecurePresenter final : public PresenterConnectionOwner {
public:
    explicit SecurePresenter(TlsSession::PinCheck check) : connection(*this, TlsContext::Client(), std::move(check)) {
        connection.SetAnnouncedName("Grace's laptop");
    }
    void OnConnectionResult(int error) override {
        results.push_back(error);
        if (error != 0)
            return;
        connection.SetKeepAliveOptions();
        connection.BeginHandshake();
        wire::SendBandwidthProbe(connection.Connection());
    }
    void OnStationInformation(const uint8_t*, size_t) override { ++informations; }
    void OnPasswordRejected() override {}
    void OnConnectionLost() override { ++losses; }
    void OnConnectionBroken() override { ++broken; }
    int CaptureRunning() override { return 0; }
    void PostCaptureTick() override {}

    std::vector<int> results;
    int informations = 0, losses = 0, broken = 0;
    PresenterConnection connection;
};

// A client connection over TLS with the pin check it is given.
class TlsClient {
public:
    TlsClient(TlsSession::PinCheck check)
        : m_made(std::make_unique<TlsTransport>(TlsContext::Client(), std::move(check))), tls(*m_made) {}
    bool Start(int port) { return tls.Connect("127.0.0.1", unsigned(port)) || errno == EWOULDBLOCK; }

    Recorder side;

private:
    std::unique_ptr<TlsTransport> m_made;

public:
    TlsTransport& tls;
    MessageConnection connection{side, std::move(m_made)};
};

// A relay of the test's own between a client and a listener that keeps every byte it passes on, each direction
// apart, and on request cuts the connection once a given number of further bytes have gone down to the client.
class RecordingRelay {
public:
    explicit RecordingRelay(int targetPort) : m_target(targetPort) {
        m_listen = testsupport::ListenOnLoopback(&m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~RecordingRelay() {
        m_stop = true;
        m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    int Port() const { return m_port; }
    std::string Up() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_up;
    }
    std::string Down() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_down;
    }
    void CutDownstreamAfter(size_t more) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cutAt = m_down.size() + more;
    }

private:
    void Run() {
        std::unique_ptr<testsupport::RelayPair<Direction>> pair;
        while (!m_stop) {
            pollfd fds[3] = {{m_listen, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
            if (pair) {
                fds[1].fd = pair->up.from;
                fds[2].fd = pair->down.from;
            }
            if (::poll(fds, 3, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN && !pair)
                pair = testsupport::AcceptRelay<testsupport::RelayPair<Direction>>(m_listen, m_target);
            for (int i = 1; i < 3 && pair; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Direction& d = i == 1 ? pair->up : pair->down;
                char buffer[65536];
                ssize_t got = ::recv(d.from, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::shutdown(d.to, SHUT_WR);
                    pair.reset();
                    break;
                }
                bool cut = false;
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    std::string& log = i == 1 ? m_up : m_down;
                    if (i == 2 && m_down.size() + size_t(got) >= m_cutAt) {
                        got = ssize_t(m_cutAt - m_down.size());
                        cut = true;
                    }
                    log.append(buffer, size_t(got));
                }
                ::send(d.to, buffer, size_t(got), MSG_NOSIGNAL);
                if (cut) {
                    pair.reset(); // both sockets closed, the client's in the middle of a record
                    break;
                }
            }
        }
    }

    struct Direction {
        int from = -1, to = -1;
    };
    int m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_up, m_down;
    size_t m_cutAt = SIZE_MAX;
    std::thread m_thread;
};

int ConnectRaw(int port, const char* from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the raw socket sees the end of the stream (or a reset), turning the loop meanwhile.
bool SeesClose(int fd, int timeoutMs = 3000) {
    return PumpUntil(
        [&] {
            char byte;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeoutMs);
}

class TlsTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::EnsureSocketApp("tls_transport_test");
        s_folder = new testsupport::TempDir;
        const StationIdentityResult made = LoadOrMakeStationIdentity(s_folder->path(), "station.test", {"127.0.0.1"});
        ASSERT_TRUE(made.ok) << made.error;
        s_identity = new StationIdentity(made.identity);
    }
    static void TearDownTestSuite() {
        delete s_identity;
        delete s_folder;
    }

    static std::shared_ptr<TlsContext> ServerContext() {
        std::string error;
        auto context = TlsContext::Server(s_identity->keyPem, s_identity->certificatePem, &error);
        EXPECT_TRUE(context) << error;
        return context;
    }
    static TlsSession::PinCheck Pin(KeyHash expected) {
        return [expected](const KeyHash& offered) { return offered == expected; };
    }

    // A first-byte listener whose accepted connections become MessageConnections of `serverSide`.
    void Listen(FirstByteListener::Limits limits = {}) {
        m_listener = std::make_unique<FirstByteListener>(
            [this](std::unique_ptr<ByteTransport> t) {
                servers.push_back(std::make_unique<MessageConnection>(serverSide, std::move(t)));
            },
            ServerContext(), limits);
        ASSERT_EQ(m_listener->Open(0, "127.0.0.1", 16), 1);
        std::string address;
        unsigned port = 0;
        ASSERT_TRUE(m_listener->GetSockName(address, port));
        m_port = int(port);
    }

    static testsupport::TempDir* s_folder;
    static StationIdentity* s_identity;
    Recorder serverSide;
    std::vector<std::unique_ptr<MessageConnection>> servers;
    std::unique_ptr<FirstByteListener> m_listener;
    int m_port = 0;
};

testsupport::TempDir* TlsTransportTest::s_folder = nullptr;
StationIdentity* TlsTransportTest::s_identity = nullptr;

TEST_F(TlsTransportTest, AConnectedPairCarriesMessagesBothWaysFromConcurrentSenders) {
    Listen();
    TlsClient client(Pin(s_identity->keyHash));
    ASSERT_TRUE(client.Start(m_port));
    ASSERT_TRUE(PumpUntil([&] { return client.connection.Connected() && servers.size() == 1; }));
    EXPECT_EQ(client.side.results, std::vector<int>{0});
    KeyHash seen{};
    ASSERT_TRUE(client.tls.PeerKeyHash(seen));
    EXPECT_EQ(seen, s_identity->keyHash);
    MessageConnection& server = *servers[0];
    EXPECT_EQ(server.Connected(), 1);
    EXPECT_EQ(server.Peer(), PeerIdentity(htonl(INADDR_LOOPBACK)));

    // Two threads send from the server (one of them compressed messages, written in place) while a third sends
    // from the client and this thread, the owner of both, receives.
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const uint32_t seed = uint32_t(t * 1000 + i);
                const Bytes p = PatternBytes(PatternSize(seed), seed);
                server.SendMessage(uint16_t(t + 1), p.data(), uint32_t(p.size()), t == 1 && i % 2 == 0, uint16_t(i));
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
            const uint32_t seed = uint32_t(5000 + i);
            const Bytes p = PatternBytes(PatternSize(seed), seed);
            client.connection.SendMessage(7, p.data(), uint32_t(p.size()), false, uint16_t(i));
        }
    });
    PumpUntil([&] { return client.side.messages.size() == 2 * kEach && serverSide.messages.size() == kEach; }, 30000);
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(client.side.messages.size(), 2u * kEach);
    ASSERT_EQ(serverSide.messages.size(), size_t(kEach));
    int next[2] = {};
    for (const Received& r : client.side.messages) {
        const int t = r.header.type - 1;
        ASSERT_TRUE(t == 0 || t == 1);
        ASSERT_EQ(next[t], r.header.extra);
        const uint32_t seed = uint32_t(t * 1000 + next[t]);
        ASSERT_EQ(PatternBytes(PatternSize(seed), seed), r.payload);
        ++next[t];
    }
    for (int i = 0; i < kEach; ++i) {
        const uint32_t seed = uint32_t(5000 + i);
        ASSERT_EQ(PatternBytes(PatternSize(seed), seed), serverSide.messages[size_t(i)].payload) << i;
    }

    // Large messages, compressed and not, each many records long: a compressible one whose packed form is far
    // smaller, an incompressible one near the largest payload, and one of the largest plain payload.
    serverSide.messages.clear();
    Bytes text(2'000'000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t("presenters and stations "[i % 24]);
    const Bytes noise = PatternBytes(650'000, 99);
    const Bytes largest = PatternBytes(MessageHeader::kMaxPayloadLength, 7);
    client.connection.SendMessage(8, text.data(), uint32_t(text.size()), true);
    client.connection.SendMessage(9, noise.data(), uint32_t(noise.size()), true);
    client.connection.SendMessage(10, largest.data(), uint32_t(largest.size()));
    ASSERT_TRUE(PumpUntil([&] { return serverSide.messages.size() == 3; }, 20000));
    EXPECT_EQ(serverSide.messages[0].payload, text);
    EXPECT_EQ(serverSide.messages[1].payload, noise);
    EXPECT_EQ(serverSide.messages[2].payload, largest);
    EXPECT_EQ(serverSide.broken + serverSide.closed + client.side.broken + client.side.closed, 0);

    // The client's close is a TLS close: the server hears an orderly close, with no error.
    client.connection.Close();
    ASSERT_TRUE(PumpUntil([&] { return serverSide.closed == 1; }));
    EXPECT_EQ(serverSide.closeError, 0);
    EXPECT_EQ(serverSide.broken, 0);
}

// A receiver that takes no message for a while fills its receive buffer and stops reading with the stream's last
// bytes already in the session: once it is ready again every message arrives, though the socket has nothing left to
// raise an event with. The messages come to a few kilobytes more than the receive buffer stops reading at.
TEST_F(TlsTransportTest, BytesLeftInTheSessionWhenTheReaderStoppedAreDeliveredLater) {
    Listen();
    TlsClient client(Pin(s_identity->keyHash));
    ASSERT_TRUE(client.Start(m_port));
    ASSERT_TRUE(PumpUntil([&] { return client.connection.Connected() && servers.size() == 1; }));
    serverSide.ready = false;
    constexpr int kCount = 8;
    constexpr size_t kPayload = (MessageConnection::kReceiveReserve + 6000) / kCount - MessageHeader::kSize;
    for (int i = 0; i < kCount; ++i) {
        const Bytes p = PatternBytes(kPayload, uint32_t(i));
        client.connection.SendMessage(11, p.data(), uint32_t(p.size()), false, uint16_t(i));
    }
    ASSERT_TRUE(PumpUntil([&] { return servers[0]->ReceiveBufferedCount() >= MessageConnection::kReceiveReserve; }));
    PumpFor(100);
    EXPECT_TRUE(serverSide.messages.empty());
    EXPECT_LT(servers[0]->ReceiveBufferedCount(), kCount * (kPayload + MessageHeader::kSize)) << "bytes wait";
    serverSide.ready = true;
    ASSERT_TRUE(PumpUntil([&] { return serverSide.messages.size() == size_t(kCount); }, 5000))
        << serverSide.messages.size() << " of " << kCount;
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(serverSide.messages[size_t(i)].payload, PatternBytes(kPayload, uint32_t(i))) << i;
}

TEST_F(TlsTransportTest, AWrongPinEndsTheHandshakeBeforeAnyApplicationByte) {
    Listen();
    RecordingRelay relay(m_port);
    KeyHash other = s_identity->keyHash;
    other[31] ^= 1;
    std::vector<KeyHash> offered;
    TlsClient client([&](const KeyHash& key) {
        offered.push_back(key);
        return key == other;
    });
    ASSERT_TRUE(client.Start(relay.Port()));
    ASSERT_TRUE(PumpUntil([&] { return !client.side.results.empty(); }));
    EXPECT_EQ(client.side.results, std::vector<int>{TlsSession::kRefusedKey});
    ASSERT_EQ(offered.size(), 1u) << "the check is asked once";
    EXPECT_EQ(offered[0], s_identity->keyHash);
    EXPECT_EQ(client.connection.Connected(), 0);
    EXPECT_FALSE(client.connection.IsOpen());
    // A message sent now goes nowhere.
    const char text[] = "never sent";
    client.connection.SendMessage(3, text, sizeof text);
    ASSERT_TRUE(PumpUntil([&] { return m_listener->UndecidedCount() == 0; }));
    PumpFor(100);
    EXPECT_TRUE(servers.empty()) << "the station never has a connection to take";
    EXPECT_EQ(serverSide.messages.size(), 0u);
    EXPECT_EQ(client.side.closed, 0) << "a failed attempt is its result, never a close";
    // The client's part: its hello and, after the server's flight, an alert; no Finished, so nothing else.
    const std::string up = relay.Up();
    EXPECT_EQ(uint8_t(up[0]), 0x16);
    EXPECT_LT(up.size(), 600u);
    EXPECT_EQ(up.find("never sent"), std::string::npos);
}

TEST_F(TlsTransportTest, TheBytesOnTheWireShowNeitherTheHeadersNorThePayload) {
    Listen();
    RecordingRelay relay(m_port);
    TlsClient client(Pin(s_identity->keyHash));
    ASSERT_TRUE(client.Start(relay.Port()));
    ASSERT_TRUE(PumpUntil([&] { return client.connection.Connected() && servers.size() == 1; }));
    const std::string marker = "SLIDE-SEVEN-OF-TWELVE:";
    std::string payload;
    while (payload.size() < 40000)
        payload += marker;
    client.connection.SendMessage(5, payload.data(), uint32_t(payload.size()));
    servers[0]->SendMessage(6, payload.data(), uint32_t(payload.size()));
    servers[0]->SendMessage(6, payload.data(), uint32_t(payload.size()), true);
    ASSERT_TRUE(PumpUntil([&] { return serverSide.messages.size() == 1 && client.side.messages.size() == 2; }));
    EXPECT_EQ(std::string(serverSide.messages[0].payload.begin(), serverSide.messages[0].payload.end()), payload);
    PumpFor(50);
    for (const std::string& captured : {relay.Up(), relay.Down()}) {
        EXPECT_GT(captured.size(), payload.size());
        EXPECT_EQ(captured.find("SENT"), std::string::npos);
        EXPECT_EQ(captured.find("SLIDE"), std::string::npos);
        EXPECT_EQ(captured.find("TWELVE"), std::string::npos);
    }
}

TEST_F(TlsTransportTest, APeerGoneInTheMiddleOfARecordIsAClose) {
    Listen();
    RecordingRelay relay(m_port);
    TlsClient client(Pin(s_identity->keyHash));
    ASSERT_TRUE(client.Start(relay.Port()));
    ASSERT_TRUE(PumpUntil([&] { return client.connection.Connected() && servers.size() == 1; }));
    PumpFor(50);
    // Half of the first record of a message goes down, then the stream ends.
    relay.CutDownstreamAfter(5000);
    const Bytes big = PatternBytes(200'000, 3);
    servers[0]->SendMessage(4, big.data(), uint32_t(big.size()));
    ASSERT_TRUE(PumpUntil([&] { return client.side.closed == 1; }));
    EXPECT_TRUE(client.side.messages.empty());
    EXPECT_EQ(client.side.broken, 0);
    EXPECT_EQ(client.connection.Connected(), 0);
    ASSERT_TRUE(PumpUntil([&] { return serverSide.closed == 1; }));
    PumpFor(50);
    EXPECT_EQ(client.side.closed, 1);
}

TEST_F(TlsTransportTest, BytesThatAreNoTlsAfterTheHandshakeEndTheConnectionWithAProtocolError) {
    // A client of the test's own: a session over a raw socket, stepped by hand, so a forged record can follow it.
    Listen();
    const int fd = ConnectRaw(m_port);
    ASSERT_GE(fd, 0);
    TlsSession session(TlsContext::Client(), TlsSession::Role::kClient, Pin(s_identity->keyHash));
    auto step = [&] {
        uint8_t buffer[16384];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            session.Feed(buffer, size_t(got));
        const TlsSession::Step result = session.Handshake();
        std::string out(session.OutgoingCount(), '\0');
        session.TakeOutgoing(reinterpret_cast<uint8_t*>(out.data()), out.size());
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        return result != TlsSession::Step::kMore;
    };
    ASSERT_TRUE(PumpUntil(step));
    ASSERT_TRUE(session.Established());
    ASSERT_TRUE(PumpUntil([&] { return servers.size() == 1; }));
    // An application-data record whose authentication tag cannot be right.
    std::string forged("\x17\x03\x03\x00\x20", 5);
    forged += std::string(32, 'x');
    ASSERT_EQ(::send(fd, forged.data(), forged.size(), MSG_NOSIGNAL), ssize_t(forged.size()));
    ASSERT_TRUE(PumpUntil([&] { return serverSide.closed == 1; }));
    EXPECT_EQ(serverSide.closeError, TlsSession::kProtocolError);
    EXPECT_EQ(serverSide.broken, 0);
    EXPECT_TRUE(serverSide.messages.empty());
    EXPECT_TRUE(SeesClose(fd));
    ::close(fd);
}

// --- the first-byte listener -------------------------------------------------------------------------------------

class FirstByteListenerTest : public TlsTransportTest {
protected:
    // A station's channel list behind a listener that takes plain and TLS presenters on one loopback port, with no
    // password asked.
    struct StationOnBothProtocols {
        StationOnBothProtocols() { StationSettings::SetNeedPassword(0); }
        // The port it listens on, or 0.
        unsigned Open() {
            std::string address;
            unsigned port = 0;
            return listener.Open(0, "127.0.0.1") == 1 && listener.GetSockName(address, port) ? port : 0;
        }
        static StationChannelHooks Hooks() {
            StationChannelHooks hooks;
            hooks.postChannelClosed = [](int) {};
            hooks.screenSize = [] { return std::pair<int, int>(1024, 768); };
            hooks.makePlaybackDevice = [] { return std::make_unique<testsupport::FakePlaybackDevice>(); };
            return hooks;
        }
        testsupport::SettingsFolder settings; // first made, last gone
        ChannelList channels{Hooks()};
        StationListener listener{channels, ServerContext()};
    };
};

TEST_F(FirstByteListenerTest, PlainPresentersAndTlsClientsMeetTheSameChannelList) {
    StationOnBothProtocols station;
    ChannelList& channels = station.channels;
    const unsigned port = station.Open();
    ASSERT_NE(port, 0u);

    testsupport::ScriptedPresenter plain;
    ASSERT_TRUE(plain.Start(port));
    ASSERT_TRUE(PumpUntil([&] { return plain.Connected(); }));
    plain.SendProbe();
    ASSERT_TRUE(PumpUntil([&] { return plain.Count(wire::kStationInformation) == 1; }));
    EXPECT_EQ(channels.Pending(), 1u); // in the admission pool until its first key frame

    TlsClient secure(Pin(s_identity->keyHash));
    ASSERT_TRUE(secure.Start(int(port)));
    ASSERT_TRUE(PumpUntil([&] { return secure.connection.Connected(); }));
    secure.connection.SetConnected(1);
    wire::SendBandwidthProbe(secure.connection);
    ASSERT_TRUE(PumpUntil([&] { return secure.side.Count(wire::kStationInformation) == 1; }));
    EXPECT_EQ(channels.Pending(), 2u);
    // The station information is the same message either way.
    const auto plainInfo = std::find_if(plain.received.begin(), plain.received.end(),
                                        [](const auto& r) { return r.type == wire::kStationInformation; });
    const auto secureInfo = std::find_if(secure.side.messages.begin(), secure.side.messages.end(),
                                         [](const auto& r) { return r.header.type == wire::kStationInformation; });
    EXPECT_EQ(plainInfo->payload, secureInfo->payload);
    EXPECT_FALSE(plain.closed);
    EXPECT_EQ(secure.side.closed, 0);
}

TEST_F(FirstByteListenerTest, ThePresentersConnectionGoesThroughTlsOnceItsPinIsRight) {
    StationOnBothProtocols station;
    ChannelList& channels = station.channels;
    const unsigned port = station.Open();
    ASSERT_NE(port, 0u);

    // First with the pin of another station: refused, and nothing reaches the station; then, on the same
    // connection object, with the right one.
    KeyHash pinned = s_identity->keyHash;
    pinned[0] ^= 0x80;
    SecurePresenter presenter([&](const KeyHash& key) { return key == pinned; });
    ASSERT_EQ(presenter.connection.CreateAndConnect("127.0.0.1", port), 1);
    ASSERT_TRUE(PumpUntil([&] { return !presenter.results.empty(); }));
    EXPECT_EQ(presenter.results[0], TlsSession::kRefusedKey);
    EXPECT_EQ(presenter.connection.Connected(), 0);
    PumpFor(50);
    EXPECT_EQ(channels.Count() + int(channels.Pending()), 0);

    pinned = s_identity->keyHash;
    ASSERT_EQ(presenter.connection.CreateAndConnect("127.0.0.1", port), 1);
    ASSERT_TRUE(PumpUntil([&] { return presenter.informations == 1; }));
    EXPECT_EQ(presenter.results, (std::vector<int>{TlsSession::kRefusedKey, 0}));
    ASSERT_EQ(channels.Pending(), 1u); // in the admission pool until its first key frame
    EXPECT_EQ(channels.PendingChannel(0)->AnnouncedName(), "Grace's laptop");
    EXPECT_TRUE(presenter.connection.StationAnnounced());
    EXPECT_EQ(presenter.losses + presenter.broken, 0);
}

TEST_F(FirstByteListenerTest, GarbageAFailedHandshakeAndTlsWithoutAnIdentityAreClosed) {
    Listen();
    FirstByteListener plainOnly(
        [this](std::unique_ptr<ByteTransport> t) {
            servers.push_back(std::make_unique<MessageConnection>(serverSide, std::move(t)));
        },
        nullptr);
    ASSERT_EQ(plainOnly.Open(0, "127.0.0.1", 5), 1);
    std::string address;
    unsigned plainPort = 0;
    ASSERT_TRUE(plainOnly.GetSockName(address, plainPort));
    struct Case {
        const char* name;
        std::string bytes;
        bool toPlainOnly;
    } cases[] = {
        {"a web browser's plain request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"a zero byte", std::string(1, '\0'), false},
        {"a lower-case s", "sent", false},
        {"a handshake record of nonsense", std::string("\x16\x03\x01\x00\x05hello", 10), false},
        {"a handshake record claiming 16 MB", std::string("\x16\x03\x01\xff\xff", 5) + std::string(300, 'x'), false},
        {"a TLS hello to a listener without an identity", std::string("\x16\x03\x01\x00\x05hello", 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ConnectRaw(c.toPlainOnly ? int(plainPort) : m_port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        EXPECT_TRUE(SeesClose(fd));
        ::close(fd);
    }
    EXPECT_TRUE(servers.empty());
    EXPECT_EQ(m_listener->UndecidedCount(), 0u);
    EXPECT_EQ(plainOnly.UndecidedCount(), 0u);

    // A real TLS client at the plain-only listener: its attempt fails as a stream that ended.
    TlsClient client(Pin(s_identity->keyHash));
    ASSERT_TRUE(client.Start(int(plainPort)));
    ASSERT_TRUE(PumpUntil([&] { return !client.side.results.empty(); }));
    EXPECT_NE(client.side.results[0], 0);
    EXPECT_EQ(client.connection.Connected(), 0);
}

TEST_F(FirstByteListenerTest, SilenceAndAHandshakeLeftHalfDoneEndAtTheDeadline) {
    FirstByteListener::Limits limits;
    limits.decideWithin = std::chrono::milliseconds(300);
    Listen(limits);
    const auto start = std::chrono::steady_clock::now();
    const int silent = ConnectRaw(m_port);
    // A TLS client whose hello goes out but which never answers the server's flight: a raw ClientHello from a real
    // session, then nothing.
    TlsSession hello(TlsContext::Client(), TlsSession::Role::kClient, [](const KeyHash&) { return true; });
    ASSERT_EQ(hello.Handshake(), TlsSession::Step::kMore);
    std::string clientHello(hello.OutgoingCount(), '\0');
    hello.TakeOutgoing(reinterpret_cast<uint8_t*>(clientHello.data()), clientHello.size());
    const int halfDone = ConnectRaw(m_port);
    ASSERT_EQ(::send(halfDone, clientHello.data(), clientHello.size(), MSG_NOSIGNAL), ssize_t(clientHello.size()));
    ASSERT_TRUE(PumpUntil([&] { return m_listener->UndecidedCount() == 2; }));
    PumpFor(100);
    EXPECT_EQ(m_listener->UndecidedCount(), 2u) << "both wait within the deadline";
    EXPECT_TRUE(SeesClose(silent, 3000));
    EXPECT_TRUE(SeesClose(halfDone, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(m_listener->UndecidedCount(), 0u);
    EXPECT_TRUE(servers.empty());
    ::close(silent);
    ::close(halfDone);
}

TEST_F(FirstByteListenerTest, TheDeadlineFollowsTheListenersClock) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    m_listener = std::make_unique<FirstByteListener>([](std::unique_ptr<ByteTransport>) {}, ServerContext(),
                                                     FirstByteListener::Limits{}, [now] { return *now; });
    ASSERT_EQ(m_listener->Open(0, "127.0.0.1", 5), 1);
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(m_listener->GetSockName(address, port));
    const int fd = ConnectRaw(int(port));
    ASSERT_TRUE(PumpUntil([&] { return m_listener->UndecidedCount() == 1; }));
    *now += std::chrono::milliseconds(9999);
    m_listener->CloseOverdue();
    EXPECT_EQ(m_listener->UndecidedCount(), 1u) << "a millisecond before ten seconds";
    *now += std::chrono::milliseconds(1);
    m_listener->CloseOverdue();
    EXPECT_EQ(m_listener->UndecidedCount(), 0u);
    EXPECT_TRUE(SeesClose(fd));
    ::close(fd);
}

TEST_F(FirstByteListenerTest, AFloodOfUndecidedConnectionsIsBoundedAndMakesRoomForNewcomers) {
    FirstByteListener::Limits limits;
    limits.mostUndecided = 5;
    limits.mostUndecidedPerPeer = 3;
    Listen(limits);
    std::vector<int> one;
    for (int i = 0; i < 3; ++i) {
        one.push_back(ConnectRaw(m_port, "127.0.0.1"));
        ASSERT_TRUE(PumpUntil([&] { return m_listener->UndecidedCount() == one.size(); }));
    }
    // A fourth from the same address is taken in place of that address's oldest.
    one.push_back(ConnectRaw(m_port, "127.0.0.1"));
    EXPECT_TRUE(SeesClose(one[0])) << "the oldest from the address that has its share";
    EXPECT_EQ(m_listener->UndecidedCount(), 3u);
    std::vector<int> two;
    for (int i = 0; i < 2; ++i)
        two.push_back(ConnectRaw(m_port, "127.0.0.2"));
    ASSERT_TRUE(PumpUntil([&] { return m_listener->UndecidedCount() == 5; }));
    // With every place taken, a newcomer from a third address is taken too: the address that holds the most (the
    // first, three) gives up its oldest.
    const int third = ConnectRaw(m_port, "127.0.0.3");
    EXPECT_TRUE(SeesClose(one[1])) << "the oldest of the address that holds the most";
    EXPECT_EQ(m_listener->UndecidedCount(), 5u);
    for (int fd : {one[2], one[3], two[0], two[1], third})
        EXPECT_FALSE(SeesClose(fd, 50)) << "the others wait on";

    // The newcomer decides (plain) and is handed out.
    ASSERT_EQ(::send(third, "SENT", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(PumpUntil([&] { return servers.size() == 1 && m_listener->UndecidedCount() == 4; }));
    for (int fd : one)
        ::close(fd);
    for (int fd : two)
        ::close(fd);
    ::close(third);
}

} // namespace
