// The socket calls under StreamSocket, on the system the test is built for (the Windows build runs them under
// wine): a listener's port is its own, a refused connect and a would-block read give the errno values the layers
// above test, and a SOCKET handle survives the trip through SocketHandle.
#include "common/net/SocketSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Drives the socket calls over the loopback address from a single thread. The sockets do not
// block, so accepting, receiving and waiting for an error are loops that try, sleep 5 ms and try
// again up to a fixed number of times; a broken call then fails a check instead of hanging the
// run. Each test makes its own listener on a port the system picks.
sockaddr_in Loopback(unsigned port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    return addr;
}

// A listening socket on a free loopback port.
struct Listener {
    SocketHandle handle = socketsystem::OpenStream();
    unsigned port = 0;
    Listener() {
        socketsystem::AllowRebind(handle);
        std::string address;
        // Binding to port 0 lets the system choose a free port, which AddressOf then reads back.
        // If a step fails, the port stays 0, and that is what the tests check before they use it.
        if (socketsystem::Bind(handle, Loopback(0)) && socketsystem::Listen(handle, 4))
            socketsystem::AddressOf(handle, false, address, port);
    }
    ~Listener() { socketsystem::CloseSocket(handle); }
};

TEST(SocketSystem, AListenersPortCannotBeTakenBesideIt) {
    Listener listener;
    ASSERT_NE(listener.port, 0u);
    const SocketHandle second = socketsystem::OpenStream();
    ASSERT_GE(second, 0);
    // The second socket asks for rebinding as the listener did, and the bind must fail all the
    // same.
    socketsystem::AllowRebind(second);
    EXPECT_FALSE(socketsystem::Bind(second, Loopback(listener.port)));
    EXPECT_EQ(errno, EADDRINUSE);
    socketsystem::CloseSocket(second);
}

TEST(SocketSystem, ConnectAcceptAndTheErrnoValuesOfWaiting) {
    Listener listener;
    ASSERT_NE(listener.port, 0u);
    const SocketHandle client = socketsystem::OpenStream();
    ASSERT_GE(client, 0);
    ASSERT_GE(socketsystem::StartConnect(client, Loopback(listener.port)), 0);
    SocketHandle accepted = kNoSocket;
    for (int i = 0; i < 200 && accepted < 0; ++i) {
        accepted = socketsystem::AcceptConnection(listener.handle);
        if (accepted < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(socketsystem::PendingError(client), 0);
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(socketsystem::AddressOf(accepted, true, address, port));
    EXPECT_EQ(address, "127.0.0.1");

    char byte = 0;
    EXPECT_EQ(socketsystem::Receive(accepted, &byte, 1, 0), -1) << "nothing sent yet";
    EXPECT_TRUE(errno == EWOULDBLOCK || errno == EAGAIN) << errno;
    // Each array also holds a terminating zero; the explicit lengths of 2 keep it out of the
    // stream.
    const char head[] = "SE", tail[] = "NT";
    EXPECT_EQ(socketsystem::SendTwo(client, head, 2, tail, 2), 4);
    char got[4] = {};
    long have = 0;
    // TCP keeps no message boundaries, so the four bytes may arrive in several reads and are
    // gathered until complete.
    for (int i = 0; i < 200 && have < 4; ++i) {
        const long n = socketsystem::Receive(accepted, got + have, size_t(4 - have), 0);
        if (n > 0)
            have += n;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(std::string(got, 4), "SENT");
    socketsystem::ShutdownSending(client);
    long end = -1;
    for (int i = 0; i < 200 && end < 0; ++i) {
        // Zero means the peer has finished sending, while a negative result means that nothing has
        // arrived yet, so only the latter is tried again.
        end = socketsystem::PeekByte(accepted);
        if (end < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(end, 0) << "the end of the stream";
    socketsystem::CloseSocket(accepted);
    socketsystem::CloseSocket(client);
}

TEST(SocketSystem, AConnectToAPortWithNoListenerIsRefused) {
    unsigned port = 0;
    {
        // The inner scope closes the listener before the connect, which leaves a port number that
        // was valid a moment ago and now has no one listening.
        Listener gone;
        port = gone.port;
    }
    const SocketHandle client = socketsystem::OpenStream();
    ASSERT_GE(client, 0);
    const int started = socketsystem::StartConnect(client, Loopback(port));
    // A refusal may be reported by the call itself or only later, as the socket's pending error,
    // so both ways are accepted within about 2 seconds.
    int error = started < 0 ? errno : 0;
    for (int i = 0; i < 400 && error == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        error = socketsystem::PendingError(client);
    }
    EXPECT_EQ(error, ECONNREFUSED);
    socketsystem::CloseSocket(client);
}

#ifdef _WIN32
TEST(SocketSystem, WinsockCodesBecomeErrnoValues) {
    const struct {
        int winsock;
        int posix;
    } cases[] = {
        {0, 0},
        {WSAEWOULDBLOCK, EWOULDBLOCK},
        {WSAECONNREFUSED, ECONNREFUSED},
        {WSAECONNRESET, ECONNRESET},
        {WSAEADDRINUSE, EADDRINUSE},
        {WSAETIMEDOUT, ETIMEDOUT},
        {WSAENOTCONN, ENOTCONN},
        {WSAESHUTDOWN, EPIPE},
        {WSAEMSGSIZE, EMSGSIZE},
        {123456, EINVAL}, // a code nobody knows is still a failure
    };
    for (const auto& c : cases)
        EXPECT_EQ(socketsystem::ErrnoFromWinsock(c.winsock), c.posix) << c.winsock;
}
#endif

} // namespace
