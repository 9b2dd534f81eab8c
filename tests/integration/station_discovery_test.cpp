/*
 * Queries a discovery responder over loopback UDP and checks which datagrams it answers and what
 * the reply says. The query socket and the responder share one thread, so waiting for a reply also
 * has to run the Qt events that let the responder produce it. Each test creates its own responder
 * on a port the system picks, then changes station settings or the fixture's presenter count
 * between queries, and expects the next reply to follow. Both reply forms are covered: the older
 * 276 bytes, and the extended form that begins with those same bytes.
 */
#include "common/net/DiscoveryDatagram.h"
#include "common/net/DiscoveryReplyCheck.h"
#include "station/DiscoveryResponder.h"
#include "station/StationSettings.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A presenter's query socket on loopback, with the responder's event loop turned while it waits.
class QueryClient {
public:
    // The port in the address stays 0, so the system assigns a free one and the reply can come
    // back to this socket.
    QueryClient() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~QueryClient() { close(m_fd); }

    // Sends one datagram, then alternates between Qt events and a short poll until something
    // arrives or waitMs has passed. The first datagram received is taken as the answer without
    // being matched to the query, so a late reply to an earlier query on this client would be
    // returned instead. No answer gives nullopt; an empty datagram would give an empty vector.
    std::optional<std::vector<uint8_t>> Ask(uint16_t port, const std::vector<uint8_t>& query, int waitMs) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < end) {
            // A plain blocking recv here would hang: the responder handles its socket on this same
            // thread and could not run. Events and poll get up to 5 ms each per round.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                // Larger than the replies expected here, because recv cuts a datagram to the
                // buffer and a reply that is too long would then pass for a shorter one.
                std::vector<uint8_t> buf(4096);
                ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
                if (n >= 0) {
                    buf.resize(size_t(n));
                    return buf;
                }
            }
        }
        return std::nullopt;
    }

private:
    int m_fd = -1;
};

class DiscoveryResponderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureApp("station_discovery_test"); }

    // Creates a responder on a free loopback port.
    bool Start(DiscoveryResponder& r, int w = 1280, int h = 720) {
        // Port 0 asks for a free port, and Port() then tells which one was given, so tests running
        // side by side do not collide.
        return r.Create(0, w, h, htonl(INADDR_LOOPBACK)) == 1 && r.Port() != 0;
    }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    // After a failure the caller still gets a reply object, so its own comparisons may fail as
    // well.
    discovery::DiscoveryReply AskParsed(uint16_t port) {
        auto bytes = m_client.Ask(port, {'Q'}, 2000);
        discovery::DiscoveryReply r;
        EXPECT_TRUE(bytes.has_value());
        if (bytes) {
            EXPECT_EQ(bytes->size(), 276u);
            EXPECT_TRUE(discovery::ParseReply(bytes->data(), bytes->size(), &r));
        }
        return r;
    }

    testsupport::SettingsFolder m_settings;
    QueryClient m_client;
    // The presenter count reported to the responder. The tests' lambdas capture the fixture rather
    // than a copy, so a new value set here counts from the next query on.
    int m_count = 0;
};

TEST_F(DiscoveryResponderTest, ReplyCarriesTheSettingsAsTheyAreAtEachQuery) {
    StationSettings::SetNeedPassword(1);
    StationSettings::SetDescription("Lecture hall");
    DiscoveryResponder r([this] { return m_count; });
    ASSERT_TRUE(Start(r, 1280, 720));

    discovery::DiscoveryReply reply = AskParsed(r.Port());
    EXPECT_EQ(reply.width, 1280);
    EXPECT_EQ(reply.height, 720);
    EXPECT_EQ(reply.busy, 0);
    EXPECT_EQ(reply.needPassword, 1);
    EXPECT_EQ(reply.description, "Lecture hall");

    // A later change of the settings (Setup OK) is seen by the next query; the screen size stays as at creation.
    struct Case {
        int needPassword;
        const char* description;
    } cases[] = {{0, "Other"}, {1, ""}, {0, "Room 101, back wall"}};
    for (const Case& c : cases) {
        StationSettings::SetNeedPassword(c.needPassword);
        StationSettings::SetDescription(c.description);
        reply = AskParsed(r.Port());
        EXPECT_EQ(reply.needPassword, c.needPassword) << c.description;
        EXPECT_EQ(reply.description, c.description);
        EXPECT_EQ(reply.width, 1280);
    }
}

TEST_F(DiscoveryResponderTest, BusyFollowsPresentersAndMultiScreenAtEachQuery) {
    DiscoveryResponder r([this] { return m_count; });
    ASSERT_TRUE(Start(r));
    // With multi-screen on, three presenters still leave room and the fourth makes the station
    // busy; with it off, one presenter is enough.
    struct Case {
        int multiScreen;
        int presenters;
        int32_t busy;
    } cases[] = {{1, 0, 0}, {1, 1, 0}, {1, 3, 0}, {1, 4, 1}, {0, 0, 0}, {0, 1, 1}};
    for (const Case& c : cases) {
        StationSettings::SetMultiScreen(c.multiScreen);
        m_count = c.presenters;
        EXPECT_EQ(AskParsed(r.Port()).busy, c.busy) << "multi-screen " << c.multiScreen << ", " << c.presenters;
    }
}

TEST_F(DiscoveryResponderTest, LongDescriptionIsSentAs255Characters) {
    std::string desc(300, 'x');
    // A running alphabet instead of one repeated letter, so that text taken from the wrong offset
    // would not compare equal.
    for (size_t i = 0; i < desc.size(); ++i)
        desc[i] = char('A' + i % 26);
    StationSettings::SetDescription(desc);
    DiscoveryResponder r([this] { return m_count; });
    ASSERT_TRUE(Start(r));
    auto bytes = m_client.Ask(r.Port(), {'Q'}, 2000);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 276u);
    // The description field starts at byte 20: 255 characters fill bytes 20 to 274, and the
    // terminating zero is byte 275, the last of the 276.
    EXPECT_EQ(std::string(bytes->begin() + 20, bytes->begin() + 275), desc.substr(0, 255));
    EXPECT_EQ((*bytes)[275], 0);
}

TEST_F(DiscoveryResponderTest, OnlyDatagramsStartingWithQAreAnswered) {
    DiscoveryResponder r([this] { return m_count; });
    ASSERT_TRUE(Start(r));
    // A query expected to stay unanswered uses up its whole wait, hence 200 ms; the 2000 ms of the
    // answered ones is only an upper limit.
    EXPECT_FALSE(m_client.Ask(r.Port(), {'q'}, 200).has_value());
    EXPECT_FALSE(m_client.Ask(r.Port(), {'I', 'Q'}, 200).has_value());
    // An empty vector still sends a datagram, one of zero length, which has no first byte to look
    // at.
    EXPECT_FALSE(m_client.Ask(r.Port(), {}, 200).has_value());
    EXPECT_TRUE(m_client.Ask(r.Port(), {'Q', 'u', 'e', 'r', 'y'}, 2000).has_value());
    EXPECT_TRUE(m_client.Ask(r.Port(), std::vector<uint8_t>(2000, 'Q'), 2000).has_value()) << "longer than 1024";
}

// The extended query gets the extended reply: the older reply byte for byte, then the token echoed and the key;
// every other query, a near miss of the extended one included, gets the older 276 bytes exactly as before.
TEST_F(DiscoveryResponderTest, AnExtendedQueryGetsItsTokenAndTheKeyEveryOtherQueryTheOlderReply) {
    StationSettings::SetDescription("Hall");
    const discovery::StationKeyHash key{0x5e, 0xed};
    for (const bool withKey : {true, false}) {
        DiscoveryResponder r([this] { return m_count; });
        ASSERT_TRUE(Start(r));
        if (withKey)
            r.SetStationKey(key);
        // The baseline for the byte comparisons below. It holds only while settings and presenter
        // count stay unchanged within the round.
        const auto older = m_client.Ask(r.Port(), {'Q'}, 2000);
        ASSERT_TRUE(older.has_value());
        ASSERT_EQ(discovery::kReplySize, older->size());
        discovery::Token token{};
        ASSERT_TRUE(discovery::NewToken(token));
        const auto query = discovery::EncodeExtendedQuery(token);
        auto nearMiss = std::vector<uint8_t>(query.begin(), query.end() - 1);
        struct Case {
            const char* what;
            std::vector<uint8_t> query;
            bool extended;
        } cases[] = {
            {"the extended query", std::vector<uint8_t>(query.begin(), query.end()), true},
            {"one byte short of it", nearMiss, false},
            {"a longer query of another kind", {'Q', 'u', 'e', 'r', 'y'}, false},
        };
        for (const Case& c : cases) {
            const auto reply = m_client.Ask(r.Port(), c.query, 2000);
            ASSERT_TRUE(reply.has_value()) << c.what;
            if (!c.extended) {
                EXPECT_EQ(*older, *reply) << c.what;
                continue;
            }
            ASSERT_EQ(discovery::kExtendedSize, reply->size()) << c.what;
            EXPECT_TRUE(std::equal(older->begin(), older->end(), reply->begin())) << "the older reply comes first";
            std::optional<discovery::StationKeyHash> carried;
            EXPECT_TRUE(discovery::AcceptExtendedReply(reply->data(), reply->size(), token, nullptr, &carried));
            // Without a key the reply still has the extended size and is accepted, but yields no
            // key.
            EXPECT_EQ(withKey ? std::optional(key) : std::nullopt, carried);
        }
    }
}

// Whether only encrypted connections are accepted is told in the extended reply, as Setup has it at each query;
// the older reply has no place for it and stays as it was.
TEST_F(DiscoveryResponderTest, TheExtendedReplySaysWhenOnlyEncryptedConnectionsAreAccepted) {
    DiscoveryResponder r([this] { return m_count; });
    ASSERT_TRUE(Start(r));
    discovery::Token token{};
    ASSERT_TRUE(discovery::NewToken(token));
    const auto query = discovery::EncodeExtendedQuery(token);
    // One responder serves all three rounds, and the return to false shows that an earlier true
    // does not stick.
    for (const bool secureOnly : {false, true, false}) {
        ASSERT_EQ(1, StationSettings::SetSecureOnly(secureOnly ? 1 : 0));
        const auto reply = m_client.Ask(r.Port(), std::vector<uint8_t>(query.begin(), query.end()), 2000);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(discovery::AcceptExtendedReply(reply->data(), reply->size(), token, nullptr, nullptr));
        EXPECT_EQ(secureOnly, discovery::ExtendedReplySecureOnly(reply->data(), reply->size()));
        const auto older = m_client.Ask(r.Port(), {'Q'}, 2000);
        ASSERT_TRUE(older.has_value());
        // Holds in the round with the setting on too: 276 bytes read as not saying so.
        EXPECT_FALSE(discovery::ExtendedReplySecureOnly(older->data(), older->size()));
    }
}

// The first responder must stay alive while the second tries its port, since that is what keeps
// the port taken.
TEST_F(DiscoveryResponderTest, PortInUseFailsCreate) {
    DiscoveryResponder first([this] { return m_count; });
    ASSERT_TRUE(Start(first));
    DiscoveryResponder second([this] { return m_count; });
    EXPECT_EQ(second.Create(first.Port(), 800, 600, htonl(INADDR_LOOPBACK)), 0);
    EXPECT_FALSE(second.IsCreated());
}

} // namespace
