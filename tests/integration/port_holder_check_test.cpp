// Who holds the station's port, asked on the event loop: the program found behind the port decides at once, and
// otherwise the discovery port on loopback is asked twice a second apart, by a responder of this test's own that
// answers the first question, only the second (a station still starting), or nothing. The main thread's timer
// keeps running while the check waits, and the answer always comes after Start returned.
#include "common/net/DiscoveryDatagram.h"
#include "station/PortHolderCheck.h"
#include "tests/support/QtTestApp.h"

#include <QCoreApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A discovery port on loopback, read on the main thread's loop: it answers from the `answerFrom`th query on
// (0: never).
class LoopbackResponder {
public:
    explicit LoopbackResponder(int answerFrom) : m_answerFrom(answerFrom) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Serve(); });
        m_timer.start(5);
    }
    ~LoopbackResponder() { ::close(m_fd); }
    int port = 0;
    int queries = 0;

private:
    void Serve() {
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        while (::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
            ++queries;
            if (m_answerFrom == 0 || queries < m_answerFrom)
                continue;
            discovery::DiscoveryReply r;
            r.width = 1024;
            r.height = 768;
            const auto reply = discovery::EncodeReply(r);
            ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int m_answerFrom;
    int m_fd = -1;
    QTimer m_timer;
};

class PortHolderCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureApp("port_holder_check_test"); }
};

TEST_F(PortHolderCheckTest, TheProgramBehindThePortOrTheDiscoveryPortSaysWhetherAStationHoldsIt) {
    struct Case {
        const char* what;
        const char* holder;
        bool askDiscovery;
        int answerFrom; // -1: no responder at all
        bool expected;
        int queries;
    } cases[] = {
        {"a station program", "/usr/bin/OrvaneStation", true, -1, true, 0},
        {"a copy of one", "/opt/orvane/OrvaneStation-2.1", true, -1, true, 0},
        {"another program", "/usr/sbin/nginx", true, 1, false, 0},
        {"nobody seen, our own responder", "", false, 1, false, 0},
        {"nobody seen, a station answers", "", true, 1, true, 1},
        {"nobody seen, a station answers the second question", "", true, 2, true, 2},
        {"nobody seen, nothing answers", "", true, 0, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LoopbackResponder> responder;
        if (c.answerFrom >= 0)
            responder = std::make_unique<LoopbackResponder>(c.answerFrom);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        int answers = 0;
        bool another = !c.expected;
        PortHolderCheck check;
        check.Start(c.holder, c.askDiscovery, responder ? responder->port : 9, [&](bool a) {
            ++answers;
            another = a;
        });
        EXPECT_EQ(0, answers) << "answered inside Start";
        ASSERT_TRUE(testsupport::PumpUntil([&] { return answers > 0; }, 5000));
        testsupport::PumpFor(50);
        EXPECT_EQ(1, answers);
        EXPECT_EQ(c.expected, another);
        EXPECT_FALSE(check.Waiting());
        if (responder) {
            EXPECT_EQ(c.queries, responder->queries);
        }
        // Two tries take a second at least, and the loop ran all the while.
        if (c.queries == 2) {
            EXPECT_GE(ticks, 20) << "the main thread's timer stood still while the check waited";
        }
    }
}

TEST_F(PortHolderCheckTest, ACheckThatGoesWhileWaitingAnswersNothing) {
    LoopbackResponder silent(0);
    bool answered = false;
    {
        PortHolderCheck check;
        check.Start("", true, silent.port, [&](bool) { answered = true; });
        EXPECT_TRUE(check.Waiting());
        testsupport::PumpFor(100);
    }
    testsupport::PumpFor(1200);
    EXPECT_FALSE(answered);
    EXPECT_EQ(1, silent.queries);
}

} // namespace
