// The whole-system benchmark's relay between a presenter and a station, on loopback: every byte passes on
// unchanged in both directions, and the presenter's side is counted as messages, frames and key frames
// whether the bytes come in one piece or split anywhere.

#include "bench/CountingRelay.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fills header and payload alike with a byte derived from the type, wrapped modulo 256, then lets
// Encode overwrite the front with the real header. A payload of 0 gives a header alone.
Bytes Message(uint16_t type, uint32_t payload) {
    Bytes b(MessageHeader::kSize + payload, uint8_t(type * 7));
    MessageHeader::Make(type, payload, 0, payload, 0).Encode(b.data());
    return b;
}

// A listening "station" on loopback that takes one connection.
class Listener {
public:
    Listener() : m_fd(testsupport::ListenOnLoopback(&port)) {}
    ~Listener() {
        if (peer >= 0)
            close(peer);
        close(m_fd);
    }
    // Polls before accept4, so a connection that never comes gives false after 3 s instead of a
    // hang. On failure peer stays negative, which tells the destructor there is nothing to close.
    bool Accept() {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, 3000) > 0 && (peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
    }
    // Must stay declared before m_fd: members initialise in this order, and ListenOnLoopback
    // writes the port while m_fd is initialised. The other way round, the 0 here would overwrite
    // it.
    int port = 0;
    int peer = -1;

private:
    int m_fd = -1;
};

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until n bytes have come or 3 s have passed.
Bytes ReadBytes(int fd, size_t n) {
    Bytes got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // The 3 s start anew with each wait, so a slow but steady stream may take longer in all. A
        // timeout, a close or an error returns what has come so far.
        if (poll(&p, 1, 3000) <= 0)
            break;
        // The buffer's size does not depend on n, so surplus bytes are returned too and make the
        // caller's comparison fail.
        uint8_t buf[65536];
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

// The station comes first because the relay needs its port. On the way out the presenter's socket
// is closed before the relay is destroyed, and the station goes last.
struct Connected {
    Listener station;
    CountingRelay relay{station.port};
    int presenter = -1;
    Connected() {
        presenter = ConnectTo(relay.Port());
        station.Accept();
    }
    ~Connected() {
        if (presenter >= 0)
            close(presenter);
    }
};

} // namespace

TEST(CountingRelay, PassesEveryByteOnAndCountsFramesSplitAnywhere) {
    const Bytes stream = [] {
        Bytes s;
        for (const Bytes& m :
             {Message(wire::kPasswordMessage, 32), Message(wire::kKeyFrame, 300000), Message(wire::kDeltaFrame, 0),
              Message(wire::kAudioBlockLowRate, 260), Message(wire::kDeltaFrame, 1234)})
            s.insert(s.end(), m.begin(), m.end());
        return s;
    }();
    // Headers count towards a frame's bytes, also for the delta frame with no payload. The
    // password and audio messages pass through but add nothing here.
    const uint64_t frameBytes = 3 * MessageHeader::kSize + 300000 + 0 + 1234;
    // Pieces that split headers and payloads: a byte at a time at first, then ever larger.
    for (const size_t piece : {size_t(1), size_t(5), size_t(17), size_t(4096), stream.size()}) {
        // A fresh relay for each piece size, so the counts below start from zero.
        Connected c;
        ASSERT_TRUE(c.relay.ok());
        ASSERT_GE(c.station.peer, 0);
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min(piece, stream.size() - at);
            // MSG_NOSIGNAL turns a closed connection into a failed assertion; without it SIGPIPE
            // could end the whole test program.
            ASSERT_EQ(send(c.presenter, stream.data() + at, n, MSG_NOSIGNAL), ssize_t(n));
            at += n;
            // Without a pause the kernel may join small sends. The limit of 200 bytes means 199
            // pauses at one byte a piece, not one for each of the 300000 and more bytes.
            if (piece < 17 && at < 200) // the first bytes in separate segments
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(ReadBytes(c.station.peer, stream.size()), stream) << "piece " << piece;
        // The station may have the bytes before the relay's count shows them, hence the wait. The
        // checks below do not wait: they need the frame counts to be up to date once the total is
        // reached.
        ASSERT_TRUE(testsupport::PollFor([&] { return c.relay.Bytes() == stream.size(); }, 3000));
        EXPECT_EQ(c.relay.Frames(), 3u);
        EXPECT_EQ(c.relay.KeyFrames(), 1u);
        EXPECT_EQ(c.relay.FrameBytes(), frameBytes);
        EXPECT_FALSE(c.relay.Lost());

        // The station's answers go back unchanged.
        const Bytes ack = Message(wire::kFrameAcknowledgement, 2);
        ASSERT_EQ(send(c.station.peer, ack.data(), ack.size(), MSG_NOSIGNAL), ssize_t(ack.size()));
        EXPECT_EQ(ReadBytes(c.presenter, ack.size()), ack);
    }
}

TEST(CountingRelay, BytesThatAreNoMessagesStillPassButAreNotCounted) {
    Connected c;
    Bytes junk = Message(wire::kKeyFrame, 10);
    junk[0] = 'X'; // no "SENT"
    // A well-formed key frame right behind the broken header: the count of 0 below shows that the
    // relay does not pick up the message boundaries again.
    const Bytes frame = Message(wire::kKeyFrame, 10);
    junk.insert(junk.end(), frame.begin(), frame.end());
    ASSERT_EQ(send(c.presenter, junk.data(), junk.size(), MSG_NOSIGNAL), ssize_t(junk.size()));
    EXPECT_EQ(ReadBytes(c.station.peer, junk.size()), junk);
    ASSERT_TRUE(testsupport::PollFor([&] { return c.relay.Lost(); }, 3000));
    EXPECT_EQ(c.relay.Frames(), 0u);
}

TEST(CountingRelay, AClosedSideClosesTheOther) {
    Connected c;
    close(c.presenter);
    // Keeps the destructor from closing the same number twice, which by then could belong to
    // another descriptor.
    c.presenter = -1;
    char b;
    pollfd p{c.station.peer, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 3000), 0);
    // Zero means an orderly end of stream; a reset connection would give -1 and fail.
    EXPECT_EQ(recv(c.station.peer, &b, 1, 0), 0);
}

TEST(CountingRelay, LongestGapIsTheLongestStretchWithoutAFrame) {
    Connected c;
    const Bytes frame = Message(wire::kDeltaFrame, 100);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(send(c.presenter, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        ASSERT_TRUE(testsupport::PollFor([&] { return c.relay.Frames() == uint64_t(i + 1); }, 3000));
        // The pause falls between the second and third frames, after the second has been counted,
        // so the longest gap is about 150 ms. The check for 140 leaves some slack.
        if (i == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const auto end = std::chrono::steady_clock::now();
    const double gap = c.relay.LongestGapMs(start, end);
    EXPECT_GE(gap, 140);
    const double window = std::chrono::duration<double, std::milli>(end - start).count();
    // The frames lie inside the window and divide it, so no single gap can fill it.
    EXPECT_LT(gap, window);
    // No frame at all: the whole span.
    EXPECT_DOUBLE_EQ(c.relay.LongestGapMs(end, end + std::chrono::seconds(1)), 1000);
}
