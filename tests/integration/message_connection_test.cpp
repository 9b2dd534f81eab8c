// MessageConnection over real loopback sockets, with the Qt event loop delivering the notifications: framing of
// what a raw peer writes, the pending send buffer against a peer that stops reading, several sending threads, and
// the close rules.

#include "common/net/MessageConnection.h"
#include "common/net/TcpTransport.h"
#include "common/net/WireProtocol.h"
#include "tests/support/QtTestApp.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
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

struct Received {
    MessageHeader header;
    Bytes payload;
};

// True when `call` finishes on another thread while this one waits (up to two seconds). The thread is kept in
// `keeper` and joined later, so a call that blocks on a lock this thread holds fails the check instead of hanging.
bool FinishesOnAnotherThread(std::function<void()> call, std::thread& keeper) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    keeper = std::thread([call = std::move(call), done] {
        call();
        done->store(true);
    });
    for (int i = 0; i < 2000 && !done->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done->load();
}

// A connection and its handler, which records everything the connection tells it.
class Endpoint final : public MessageHandler {
public:
    ~Endpoint() override {
        if (m_closeProbe.joinable())
            m_closeProbe.join();
    }

    void OnConnectionResult(int error) override { connectResults.push_back(error); }
    bool OnMessage(const MessageRecord& m) override {
        Received r;
        r.header = m.header;
        r.payload.assign(m.Payload(), m.Payload() + m.PayloadLength());
        messages.push_back(std::move(r));
        return true;
    }
    void OnStreamBroken() override { ++streamBroken; }
    bool AcceptsHeader(const MessageHeader& h) override {
        headersJudged.push_back(h.type);
        return !acceptsHeader || acceptsHeader(h, messages.size());
    }
    void OnConnectionClosed(int error) override {
        closeErrors.push_back(error);
        closedOnOwnerThread = std::this_thread::get_id() == m_ownerThread;
        // The close handling must never run under a lock of the connection: another thread gets through both.
        locksFreeDuringClose = FinishesOnAnotherThread(
            [this] {
                connection.ReceiveBufferedCount();
                connection.PendingByteCount();
            },
            m_closeProbe);
    }

    // The connection's transport, plain TCP, for connecting and accepting into.
    std::unique_ptr<TcpTransport> made = std::make_unique<TcpTransport>();
    TcpTransport& tcp = *made;
    MessageConnection connection{*this, std::move(made)};
    std::vector<Received> messages;
    std::vector<int> closeErrors;
    std::vector<int> connectResults;
    int streamBroken = 0;
    // Judges each header (with the count of messages taken so far); accepts all when empty.
    std::function<bool(const MessageHeader&, size_t taken)> acceptsHeader;
    std::vector<uint16_t> headersJudged;
    bool closedOnOwnerThread = false;
    bool locksFreeDuringClose = false;

private:
    const std::thread::id m_ownerThread = std::this_thread::get_id();
    std::thread m_closeProbe;
};

// Hands the next incoming connection to whatever socket `target` points at. With no target nothing
// is accepted, and `accepted` counts successes only, so a test can wait on it as proof that the
// target really took a connection.
class Listener : public StreamSocket {
public:
    void OnAccept(int) override {
        if (target && Accept(*target))
            ++accepted;
    }
    StreamSocket* target = nullptr;
    int accepted = 0;
};

// A plain blocking socket on the other end, to write exact bytes and read exact bytes.
class RawPeer {
public:
    // Connects in blocking mode, which works on the same thread as the listener because the kernel
    // completes the handshake from the listen backlog, before Accept has run.
    explicit RawPeer(unsigned port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The size has to be set before connect, since TCP settles its window scaling during the
        // handshake. Zero keeps the system default.
        if (receiveBuffer > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawPeer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    // Loops because send may take only part of the bytes. The call can block, and the event loop
    // does not run meanwhile, so whatever is written at once depends on room in the kernel's
    // socket buffers. A failed assertion leaves only this helper, not the calling test.
    void Write(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test program.
            const ssize_t n = ::send(m_fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // Reads what arrives within the time, pumping the event loop meanwhile so the other side can flush.
    Bytes ReadFor(size_t wanted, int timeoutMs = 5000) {
        // The result can be longer than `wanted`, since each pass takes all that is there, and
        // shorter if the time runs out, so callers check the size.
        Bytes got;
        PumpUntil(
            [&] {
                uint8_t buf[65536];
                for (;;) {
                    // A blocking recv would stall the event loop that the sending side needs for
                    // its flush, and neither end would move on. With MSG_DONTWAIT an empty socket
                    // just ends this pass.
                    const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n <= 0)
                        break;
                    got.insert(got.end(), buf, buf + n);
                }
                return got.size() >= wanted;
            },
            timeoutMs);
        return got;
    }
    // True once the other side has ended the stream (after any bytes still in flight).
    bool SeesEndOfStream(int timeoutMs = 3000) {
        // Each poll throws away up to 4096 bytes, so data still queued is drained before the end
        // shows. A reset counts as an end too: any error other than would-block gives true.
        return PumpUntil(
            [&] {
                uint8_t buf[4096];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            },
            timeoutMs);
    }
    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
        // The descriptor is then set to -1 so that the destructor does not close it a second time.
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Builds the header by itself, with length, value and magic chosen freely, so a test can announce
// a payload that never follows or spoil the magic. `magic` must have at least four characters, as
// exactly four are copied.
Bytes Header(uint16_t type, uint32_t length, uint32_t value, const char* magic = "SENT") {
    MessageHeader h = MessageHeader::Make(type, length, 0, value, 0);
    std::memcpy(h.magic, magic, 4);
    Bytes b(MessageHeader::kSize);
    h.Encode(b.data());
    return b;
}

// Sets value equal to the payload length, which is also what SendMessage writes for an
// uncompressed payload.
Bytes Message(uint16_t type, uint32_t length, uint8_t fill = 0x11) {
    Bytes b = Header(type, length, length);
    b.insert(b.end(), length, fill);
    return b;
}

// The bytes of a zlib stream that inflates to `size` bytes; empty when it does not.
Bytes Inflate(const Bytes& packed, uLongf size) {
    Bytes plain(size);
    uLongf length = size;
    if (uncompress(plain.data(), &length, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || length != size)
        return {};
    return plain;
}

// Bytes zlib cannot shrink.
Bytes Noise(size_t n) {
    Bytes b(n);
    uint32_t x = 2463534242u;
    for (uint8_t& byte : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// Gives repeatable bytes, so the receiving check can rebuild them from size and seed alone.
// Neighbouring bytes differ, which exposes lost or shifted data: with seed 5, byte 0 is 39595 >> 3
// = 4949, stored as 85, and byte 1 is 39726 >> 3 = 4965, stored as 101.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 131 + seed * 7919) >> 3);
    return b;
}

class MessageConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureSocketApp("message_connection_test");
        // Port 0 lets the system pick a free port, and GetSockName then reads back which one it
        // was. This keeps parallel test runs from colliding.
        ASSERT_TRUE(listener.Create(0, "127.0.0.1"));
        ASSERT_TRUE(listener.Listen(5));
        std::string address;
        ASSERT_TRUE(listener.GetSockName(address, port));
    }

    // The station-like side: `into` takes the next incoming connection.
    void AcceptInto(Endpoint& into) {
        listener.target = &into.tcp.Socket();
        const int before = listener.accepted;
        ASSERT_TRUE(PumpUntil([&] { return listener.accepted > before; }));
    }

    std::unique_ptr<RawPeer> RawClient(Endpoint& server, int receiveBuffer = 0) {
        auto peer = std::make_unique<RawPeer>(port, receiveBuffer);
        EXPECT_TRUE(peer->connected());
        AcceptInto(server);
        return peer;
    }

    Listener listener;
    unsigned port = 0;
};

TEST_F(MessageConnectionTest, TwoEndpointsExchangeFramedMessagesBothWays) {
    Endpoint server, client;
    listener.target = &server.tcp.Socket();
    ASSERT_TRUE(client.tcp.Create());
    EXPECT_EQ(0, client.tcp.Connect("127.0.0.1", port));
    EXPECT_EQ(EWOULDBLOCK, errno);
    ASSERT_TRUE(PumpUntil([&] { return client.connection.Connected() && server.connection.Connected(); }));
    EXPECT_EQ(std::vector<int>{0}, client.connectResults);

    const std::vector<uint32_t> sizes = {0, 1, 16, 4096, 65537, 700000, MessageHeader::kMaxPayloadLength};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Bytes p = Pattern(sizes[i], static_cast<uint32_t>(i));
        EXPECT_EQ(1, client.connection.SendMessage(static_cast<uint16_t>(3 + i), p.data(), sizes[i]));
        EXPECT_EQ(1, server.connection.SendMessage(static_cast<uint16_t>(50 + i), p.data(), sizes[i]));
    }
    ASSERT_TRUE(
        PumpUntil([&] { return server.messages.size() == sizes.size() && client.messages.size() == sizes.size(); }));
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Bytes p = Pattern(sizes[i], static_cast<uint32_t>(i));
        EXPECT_EQ(3 + i, server.messages[i].header.type);
        EXPECT_EQ(sizes[i], server.messages[i].header.value);
        EXPECT_EQ(0, server.messages[i].header.compressed);
        EXPECT_EQ(p, server.messages[i].payload) << "size " << sizes[i];
        EXPECT_EQ(50 + i, client.messages[i].header.type);
        EXPECT_EQ(p, client.messages[i].payload) << "size " << sizes[i];
    }
    EXPECT_TRUE(server.closeErrors.empty());

    // An orderly end at one side arrives as OnClose(0) at the other, once.
    client.connection.Close();
    EXPECT_EQ(0, client.connection.Connected());
    ASSERT_TRUE(PumpUntil([&] { return !server.closeErrors.empty(); }));
    PumpFor(50);
    EXPECT_EQ(std::vector<int>{0}, server.closeErrors);
    EXPECT_EQ(0, server.connection.Connected());
    EXPECT_TRUE(client.closeErrors.empty());
}

TEST_F(MessageConnectionTest, ConnectByNameRefusalAndUnresolvableName) {
    Endpoint byName, server;
    listener.target = &server.tcp.Socket();
    ASSERT_TRUE(byName.tcp.Create());
    byName.tcp.Connect("localhost", port);
    ASSERT_TRUE(PumpUntil([&] { return !byName.connectResults.empty(); }));
    EXPECT_EQ(std::vector<int>{0}, byName.connectResults);
    EXPECT_EQ(1, byName.connection.Connected());

    // Nobody listens on a port that was just released.
    Listener gone;
    ASSERT_TRUE(gone.Create(0, "127.0.0.1"));
    std::string address;
    unsigned deadPort = 0;
    ASSERT_TRUE(gone.GetSockName(address, deadPort));
    gone.Close();
    Endpoint refused;
    ASSERT_TRUE(refused.tcp.Create());
    refused.tcp.Connect("127.0.0.1", deadPort);
    ASSERT_TRUE(PumpUntil([&] { return !refused.connectResults.empty(); }));
    EXPECT_EQ(std::vector<int>{ECONNREFUSED}, refused.connectResults);
    EXPECT_EQ(0, refused.connection.Connected());

    // A failed socket can be created and connected again.
    ASSERT_TRUE(refused.tcp.Create());
    refused.tcp.Connect("127.0.0.1", port);
    ASSERT_TRUE(PumpUntil([&] { return refused.connectResults.size() == 2; }));
    EXPECT_EQ(0, refused.connectResults[1]);
    EXPECT_EQ(1, refused.connection.Connected());

    Endpoint unresolvable;
    ASSERT_TRUE(unresolvable.tcp.Create());
    errno = 0;
    EXPECT_EQ(0, unresolvable.tcp.Connect("no-such-host.invalid", port));
    EXPECT_EQ(EINVAL, errno);
    PumpFor(100);
    EXPECT_TRUE(unresolvable.connectResults.empty());
    EXPECT_EQ(0, unresolvable.connection.Connected());
}

// What a raw peer writes, in pieces with the event loop running between them, and what the receiver makes of it.
struct FramingCase {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<uint16_t> types; // messages expected, in order
    bool closes;
    // Checked after every piece except the last, so the number must hold at each of those points,
    // not just at the final one.
    size_t beforeLast = 0; // messages complete before the last piece arrives
};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<FramingCase> FramingCases() {
    const Bytes empty = Message(100, 0);
    return {
        {"header in pieces of 5 and 12",
         {Bytes(empty.begin(), empty.begin() + 5), Bytes(empty.begin() + 5, empty.end())},
         {100},
         false},
        {"two messages in one read", {Join({Message(10, 2), Message(6, 12)})}, {10, 6}, false},
        {"payload in many pieces",
         {Header(3, 9000, 9000), Bytes(4000, 1), Bytes(4999, 2), Join({Bytes(1, 3), Message(4, 1)})},
         {3, 4},
         false},
        {"largest payload accepted", {Message(3, MessageHeader::kMaxPayloadLength)}, {3}, false},
        {"payload length 799001 closes", {Header(3, MessageHeader::kMaxPayloadLength + 1, 1)}, {}, true},
        {"wrong magic closes", {Header(3, 0, 0, "SENX")}, {}, true},
        {"bytes after a message not starting with S", {Join({Message(10, 2), Bytes{'X', 'Y'}})}, {10}, true},
        {"left-over S-bytes caught once 17 are there",
         {Join({Message(10, 2), Bytes{'S', 'E'}}), Bytes(15, 'Q')},
         {10},
         true,
         1},
    };
}

TEST_F(MessageConnectionTest, ReceiverCutsTheStreamIntoMessagesAndClosesOnViolations) {
    for (const FramingCase& c : FramingCases()) {
        SCOPED_TRACE(c.name);
        Endpoint server;
        auto peer = RawClient(server);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            peer->Write(c.pieces[i]);
            PumpFor(30);
            if (i + 1 < c.pieces.size()) {
                EXPECT_EQ(c.beforeLast, server.messages.size());
                EXPECT_EQ(1, server.connection.Connected());
            }
        }
        PumpUntil(
            [&] { return server.messages.size() >= c.types.size() && (!c.closes || !server.connection.Connected()); },
            3000);
        std::vector<uint16_t> types;
        for (const Received& r : server.messages)
            types.push_back(r.header.type);
        EXPECT_EQ(c.types, types);
        EXPECT_EQ(c.closes ? 0 : 1, server.connection.Connected());
        EXPECT_EQ(0u, server.connection.ReceiveBufferedCount());
        // A framing violation closes without close handling, and the handler hears of it once; the peer sees the
        // end of the stream.
        EXPECT_TRUE(server.closeErrors.empty());
        EXPECT_EQ(c.closes ? 1 : 0, server.streamBroken);
        if (c.closes) {
            EXPECT_TRUE(peer->SeesEndOfStream());
        }
    }
}

TEST_F(MessageConnectionTest, ZeroPayloadMessageHasNoPayloadAndLargePayloadArrivesWhole) {
    Endpoint server;
    auto peer = RawClient(server);
    const Bytes big = Pattern(MessageHeader::kMaxPayloadLength, 9);
    peer->Write(Join({Header(100, 0, 0), Header(3, static_cast<uint32_t>(big.size()), 1234), big}));
    ASSERT_TRUE(PumpUntil([&] { return server.messages.size() == 2; }));
    EXPECT_TRUE(server.messages[0].payload.empty());
    EXPECT_EQ(1234u, server.messages[1].header.value);
    EXPECT_EQ(big, server.messages[1].payload);
}

// A handler may refuse a message by its header alone: the connection ends as a framing violation before the payload
// is read, whatever the header announces, and each header is judged once, after every message before it was
// handled (a rule that depends on an earlier message sees that message's effect).
TEST_F(MessageConnectionTest, AHeaderTheHandlerRefusesEndsTheConnectionBeforeItsPayload) {
    const uint32_t largest = MessageHeader::kMaxPayloadLength;
    struct Case {
        const char* name;
        Bytes written; // in one write; the refused message's payload never follows
        std::vector<uint16_t> taken;
        bool closes;
    } cases[] = {
        {"a refused type announcing the largest payload", Header(7, largest, largest), {}, true},
        {"two messages, then a refused one", Join({Message(4, 3), Message(6, 0), Header(7, largest, 0)}), {4, 6}, true},
        {"type 7 after type 5 in the same write is judged after 5 was taken",
         Join({Message(5, 0), Message(7, 4)}),
         {5, 7},
         false},
        {"type 7 first is refused, and what follows is never taken", Join({Message(7, 4), Message(5, 0)}), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint server;
        // Type 7 only once a type 5 has been taken.
        server.acceptsHeader = [&server](const MessageHeader& h, size_t) {
            if (h.type != 7)
                return true;
            for (const Received& r : server.messages)
                if (r.header.type == 5)
                    return true;
            return false;
        };
        auto peer = RawClient(server);
        peer->Write(c.written);
        PumpUntil(
            [&] { return server.messages.size() >= c.taken.size() && (!c.closes || !server.connection.Connected()); },
            3000);
        PumpFor(30);
        std::vector<uint16_t> types;
        for (const Received& r : server.messages)
            types.push_back(r.header.type);
        EXPECT_EQ(c.taken, types);
        EXPECT_EQ(c.closes ? 0 : 1, server.connection.Connected());
        EXPECT_EQ(c.closes ? 1 : 0, server.streamBroken);
        EXPECT_EQ(0u, server.connection.ReceiveBufferedCount()) << "nothing of a refused message stays buffered";
        std::vector<uint16_t> judged = c.taken;
        if (c.closes)
            judged.push_back(7);
        EXPECT_EQ(judged, server.headersJudged) << "each header judged once, in order";
        if (c.closes) {
            EXPECT_TRUE(peer->SeesEndOfStream());
        }
    }
}

TEST_F(MessageConnectionTest, SendingWhileNotConnectedIsDroppedWithSuccess) {
    // Never made, made but never connected, and connected until its owner closed it.
    Endpoint neverCreated, createdOnly, closed;
    ASSERT_TRUE(createdOnly.tcp.Create());
    auto peer = RawClient(closed);
    closed.connection.Close();
    const Bytes p = Pattern(1000, 1);
    // Compressed, these would exceed the payload bound and the send would fail.
    const Bytes noise = Noise(MessageHeader::kMaxPayloadLength);
    for (Endpoint* e : {&neverCreated, &createdOnly, &closed}) {
        EXPECT_EQ(1, e->connection.SendMessage(3, p.data(), 1000));
        EXPECT_EQ(1, e->connection.SendMessage(3, noise.data(), static_cast<uint32_t>(noise.size()), true));
        EXPECT_EQ(0u, e->connection.PendingByteCount());
        EXPECT_EQ(0, e->connection.SendPending());
    }
    // Nothing reached the peer of the closed one: only the end of the stream.
    EXPECT_TRUE(peer->ReadFor(1, 200).empty());
    EXPECT_TRUE(peer->SeesEndOfStream());
}

TEST_F(MessageConnectionTest, SendCapacityRule) {
    // The capacity is 256 bytes plus the payload length and a fifth more. For 1000 bytes that is
    // 256 + 1200 = 1456, and for the largest payload, 799000 bytes, 256 + 958800.
    EXPECT_EQ(256u, MessageConnection::SendCapacity(0));
    EXPECT_EQ(1456u, MessageConnection::SendCapacity(1000));
    EXPECT_EQ(256u + 840000u, MessageConnection::SendCapacity(700000));
    EXPECT_EQ(256u + 958800u, MessageConnection::SendCapacity(MessageHeader::kMaxPayloadLength));
}

TEST_F(MessageConnectionTest, MessagesAPeerWouldRejectAreNotSent) {
    Endpoint server;
    auto peer = RawClient(server);
    Bytes tooBig(MessageHeader::kMaxPayloadLength + 1);
    EXPECT_EQ(0, server.connection.SendMessage(3, tooBig.data(), static_cast<uint32_t>(tooBig.size())));
    EXPECT_EQ(0, server.connection.SendMessage(3, nullptr, 10));
    const Bytes noise = Noise(MessageHeader::kMaxPayloadLength);
    EXPECT_EQ(0, server.connection.SendMessage(3, noise.data(), static_cast<uint32_t>(noise.size()), true));
    server.connection.SendHeaderOnly(100, 0);
    // Only the keep-alive went out, and the connection is intact.
    EXPECT_EQ(17u, peer->ReadFor(17).size());
    PumpFor(20);
    EXPECT_EQ(1, server.connection.Connected());
}

TEST_F(MessageConnectionTest, CompressedPayloadIsAZlibStreamOfTheBytes) {
    Endpoint server;
    auto peer = RawClient(server);
    const Bytes plain(50000, 'z');
    ASSERT_EQ(1, server.connection.SendMessage(7, plain.data(), static_cast<uint32_t>(plain.size()), true));
    const Bytes head = peer->ReadFor(17);
    ASSERT_GE(head.size(), 17u);
    const MessageHeader h = MessageHeader::Decode(head.data());
    EXPECT_EQ(1, h.compressed);
    EXPECT_EQ(50000u, h.value);
    EXPECT_LT(h.payloadLength, 1000u);
    Bytes packed(head.begin() + 17, head.end());
    Bytes more = peer->ReadFor(h.payloadLength - packed.size());
    packed.insert(packed.end(), more.begin(), more.end());
    ASSERT_EQ(h.payloadLength, packed.size());
    EXPECT_EQ(0x78, packed[0]); // zlib stream, deflate with a 32K window
    EXPECT_EQ(plain, Inflate(packed, h.value));
}

TEST_F(MessageConnectionTest, WireImagesOfKeepAliveAndAcknowledgement) {
    Endpoint server;
    auto peer = RawClient(server);
    wire::SendKeepAlive(server.connection);
    EXPECT_EQ(1, wire::SendFrameAcknowledgement(server.connection));
    const Bytes expected = {
        'S', 'E', 'N', 'T', // magic
        100, 0,             // type 100
        0,   0,   0,   0,   // payload length 0
        0,                  // not compressed
        0,   0,   0,   0,   // value 0
        0,   0,             // extra 0
        'S', 'E', 'N', 'T', // magic
        10,  0,             // type 10
        2,   0,   0,   0,   // payload length 2
        0,                  // not compressed
        2,   0,   0,   0,   // value 2
        0,   0,             // extra 0
        'O', 'L',           // payload
    };
    EXPECT_EQ(expected, peer->ReadFor(expected.size()));
    EXPECT_EQ(17u + 19u, expected.size());
}

// A server whose peer stops reading, with small socket buffers, so the operating system takes only part.
class BackedUpTest : public MessageConnectionTest {
protected:
    void SetUp() override {
        MessageConnectionTest::SetUp();
        peer = RawClient(server, 4096);
        ASSERT_TRUE(server.connection.SetOption(SOL_SOCKET, SO_SNDBUF, 4096));
    }

    // Fills the socket's own buffers with direct sends until it reports would-block.
    void FillSocket() {
        const Bytes chunk(4096, 0xEE);
        for (int i = 0; i < 10000; ++i) {
            const int n = server.tcp.Socket().StreamSocket::Send(chunk.data(), static_cast<int>(chunk.size()));
            if (n < 0)
                break;
            filled += static_cast<size_t>(n);
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    }

    Endpoint server;
    std::unique_ptr<RawPeer> peer;
    size_t filled = 0;
};

TEST_F(BackedUpTest, PartialWritesKeepTheRestAtTheFrontInOrder) {
    const Bytes p = Pattern(300000, 5);
    ASSERT_EQ(1, server.connection.SendMessage(4, p.data(), static_cast<uint32_t>(p.size())));
    EXPECT_GT(server.connection.PendingByteCount(), 0u);
    EXPECT_LT(server.connection.PendingByteCount(), 17u + p.size());
    EXPECT_EQ(1, server.connection.SendPending());

    // Loopback may still move a little; once the socket is full, a flush keeps every byte and the flag.
    size_t pending = server.connection.PendingByteCount();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        server.tcp.Socket().Flush();
        if (server.connection.PendingByteCount() == pending)
            break;
        pending = server.connection.PendingByteCount();
    }
    EXPECT_EQ(1, server.tcp.Socket().Flush());
    EXPECT_EQ(pending, server.connection.PendingByteCount());
    EXPECT_EQ(1, server.connection.SendPending());

    // Once the peer reads, writability notifications carry on from where the socket stopped.
    const Bytes got = peer->ReadFor(17 + p.size());
    ASSERT_EQ(17u + p.size(), got.size());
    EXPECT_EQ(Header(4, 300000, 300000), Bytes(got.begin(), got.begin() + 17));
    EXPECT_TRUE(std::equal(p.begin(), p.end(), got.begin() + 17));
    ASSERT_TRUE(PumpUntil([&] { return server.connection.SendPending() == 0; }));
    EXPECT_EQ(0u, server.connection.PendingByteCount());
}

TEST_F(BackedUpTest, WouldBlockKeepsAllBytesAndLeavesTheFlagAsItWas) {
    FillSocket();
    ASSERT_EQ(0, server.connection.SendPending());
    const Bytes p = Pattern(1000, 6);
    ASSERT_EQ(1, server.connection.SendMessage(1, p.data(), 1000));
    EXPECT_EQ(17u + 1000u, server.connection.PendingByteCount());
    EXPECT_EQ(0, server.connection.SendPending());
    // All of it arrives once the peer drains the socket.
    const Bytes got = peer->ReadFor(filled + 17 + 1000);
    ASSERT_EQ(filled + 17 + 1000, got.size());
    EXPECT_TRUE(std::equal(p.begin(), p.end(), got.end() - 1000));
}

TEST_F(BackedUpTest, CompressedMessageBehindWaitingBytesArrivesWholeAndInOrder) {
    FillSocket();
    const Bytes before = Pattern(1000, 7), after = Pattern(3000, 8);
    const Bytes plain(50000, 'z');
    ASSERT_EQ(1, server.connection.SendMessage(1, before.data(), 1000));
    ASSERT_EQ(1, server.connection.SendMessage(7, plain.data(), static_cast<uint32_t>(plain.size()), true));
    ASSERT_EQ(1, server.connection.SendMessage(2, after.data(), 3000));
    // The peer drains the socket; behind the filling come the three messages, one after the other.
    const size_t head = filled + 17 + before.size();
    Bytes got = peer->ReadFor(head + 17);
    ASSERT_GE(got.size(), head + 17);
    const MessageHeader h = MessageHeader::Decode(got.data() + head);
    EXPECT_EQ(7, h.type);
    EXPECT_EQ(1, h.compressed);
    EXPECT_EQ(50000u, h.value);
    const size_t total = head + 17 + h.payloadLength + 17 + after.size();
    const Bytes rest = peer->ReadFor(total - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(total, got.size());
    EXPECT_EQ(Header(1, 1000, 1000), Bytes(got.begin() + filled, got.begin() + filled + 17));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin() + filled + 17));
    const auto packed = got.begin() + head + 17;
    EXPECT_EQ(plain, Inflate(Bytes(packed, packed + h.payloadLength), h.value));
    EXPECT_EQ(Header(2, 3000, 3000), Bytes(packed + h.payloadLength, packed + h.payloadLength + 17));
    EXPECT_TRUE(std::equal(after.begin(), after.end(), got.end() - 3000));
}

TEST_F(BackedUpTest, PendingBufferBoundIsAFatalErrorOfThatConnection) {
    const Bytes frame(700000, 0x42);
    int sent = 0;
    while (server.connection.Connected() && sent < 200) {
        server.connection.SendMessage(3, frame.data(), static_cast<uint32_t>(frame.size()));
        ++sent;
    }
    EXPECT_EQ(0, server.connection.Connected());
    EXPECT_GE(static_cast<size_t>(sent) * frame.size(), BufferedSocket::kPendingLimit);
    EXPECT_LE(server.connection.PendingByteCount(), BufferedSocket::kPendingLimit);
    ASSERT_TRUE(PumpUntil([&] { return !server.closeErrors.empty(); }));
    PumpFor(30);
    EXPECT_EQ(std::vector<int>{ENOBUFS}, server.closeErrors);
    EXPECT_TRUE(server.closedOnOwnerThread);
    // Later sends are dropped, the buffer does not grow again.
    EXPECT_EQ(1, server.connection.SendMessage(3, frame.data(), static_cast<uint32_t>(frame.size())));
    EXPECT_EQ(0u, server.connection.PendingByteCount());
    EXPECT_TRUE(peer->SeesEndOfStream(10000));
}

TEST_F(MessageConnectionTest, SeveralThreadsSendAndEveryMessageArrivesWhole) {
    Endpoint server, client;
    listener.target = &server.tcp.Socket();
    ASSERT_TRUE(client.tcp.Create());
    client.tcp.Connect("127.0.0.1", port);
    ASSERT_TRUE(PumpUntil([&] { return client.connection.Connected() && server.connection.Connected(); }));

    constexpr int kThreads = 4, kEach = 60;
    std::atomic<int> finished{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const uint32_t seed = static_cast<uint32_t>(t * 1000 + i);
                const Bytes p = Pattern(1 + (seed * 7717) % 90000, seed);
                client.connection.SendMessage(static_cast<uint16_t>(t + 1), p.data(), static_cast<uint32_t>(p.size()),
                                              false, static_cast<uint16_t>(i));
            }
            ++finished;
        });
    const bool done = PumpUntil([&] { return server.messages.size() == kThreads * kEach; }, 20000);
    for (std::thread& s : senders)
        s.join();
    ASSERT_TRUE(done) << server.messages.size();
    int next[kThreads] = {};
    for (const Received& r : server.messages) {
        const int t = r.header.type - 1;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Each thread's messages arrive in its own order, each one whole.
        ASSERT_EQ(next[t], r.header.extra);
        const uint32_t seed = static_cast<uint32_t>(t * 1000 + next[t]);
        ASSERT_EQ(Pattern(1 + (seed * 7717) % 90000, seed), r.payload);
        ++next[t];
    }
    EXPECT_EQ(1, server.connection.Connected());
}

TEST_F(MessageConnectionTest, SendErrorOnAnotherThreadRaisesOnCloseOnceOnTheOwningThread) {
    Endpoint server;
    auto peer = RawClient(server);
    peer->Reset();
    // The reset has arrived, but the owning thread has not looked at the socket yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread sender([&] {
        const Bytes p(1000, 1);
        for (int i = 0; i < 3; ++i)
            server.connection.SendMessage(3, p.data(), 1000);
    });
    sender.join();
    EXPECT_EQ(0, server.connection.Connected());
    EXPECT_TRUE(server.closeErrors.empty()); // not on the sender's thread
    ASSERT_TRUE(PumpUntil([&] { return !server.closeErrors.empty(); }));
    PumpFor(50);
    ASSERT_EQ(1u, server.closeErrors.size());
    EXPECT_TRUE(server.closeErrors[0] == ECONNRESET || server.closeErrors[0] == EPIPE) << server.closeErrors[0];
    EXPECT_TRUE(server.closedOnOwnerThread);
    EXPECT_TRUE(server.locksFreeDuringClose);
    EXPECT_EQ(-1, server.tcp.Socket().Handle());
}

TEST_F(MessageConnectionTest, AcceptedConnectionIsConnectedAndNamesItsPeer) {
    Endpoint server;
    auto peer = RawClient(server);
    EXPECT_EQ(1, server.connection.Connected());
    std::string address;
    unsigned peerPort = 0;
    ASSERT_TRUE(server.connection.GetPeerName(address, peerPort));
    EXPECT_EQ("127.0.0.1", address);
    EXPECT_NE(0u, peerPort);
}

} // namespace

namespace {

// The owner of a plain socket (a listener, say) may drop it from inside one of its notifications.
class SelfDestroyingSocket : public StreamSocket {
public:
    explicit SelfDestroyingSocket(std::vector<int>& log, bool onConnect) : m_log(log), m_onConnect(onConnect) {}
    void OnConnectionResult(int error) override {
        StreamSocket::OnConnectionResult(error);
        m_log.push_back(1);
        if (m_onConnect)
            delete this;
    }
    void OnClose(int error) override {
        m_log.push_back(2);
        StreamSocket::OnClose(error);
        delete this;
    }

private:
    std::vector<int>& m_log;
    bool m_onConnect;
};

TEST_F(MessageConnectionTest, SocketMayBeDestroyedInsideItsOwnNotifications) {
    std::vector<int> log;
    Endpoint server;
    listener.target = &server.tcp.Socket();
    auto* dropsOnConnect = new SelfDestroyingSocket(log, true);
    ASSERT_TRUE(dropsOnConnect->Create());
    dropsOnConnect->Connect("127.0.0.1", port);
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
    PumpFor(50);
    EXPECT_EQ(std::vector<int>{1}, log);

    log.clear();
    auto* dropsOnClose = new SelfDestroyingSocket(log, false);
    Endpoint other;
    listener.target = dropsOnClose;
    ASSERT_TRUE(other.tcp.Create());
    other.tcp.Connect("127.0.0.1", port);
    ASSERT_TRUE(PumpUntil([&] { return other.connection.Connected() == 1 && listener.accepted >= 2; }));
    other.connection.Close();
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
    PumpFor(50);
    EXPECT_EQ(std::vector<int>{2}, log);
}

} // namespace
