// Port 9779's door for browsers, on the real station: a plain GET is sent to https with the address to type, TLS
// requests get the page, 404, 405 or 431, and the WebSocket a page opens is a presenter's connection that speaks the
// station's messages: a stream the station cannot take is refused with a reason, a text message ends it, and
// connections that say nothing are bounded per address.
#include "common/net/BrowserProtocol.h"
#include "common/net/Capabilities.h"
#include "common/net/WireProtocol.h"
#include "station/BrowserFrontDoor.h"
#include "tests/support/PageMessages.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Talks to one running station process over loopback sockets and checks what comes back. The suite
// starts a virtual display and then the station on it, and the fixture's tests share both. A test
// reaches the station through one of two helpers: one sends raw request text and returns the
// answer as text, the other opens a WebSocket and gathers its binary messages for later parsing.
// Both wait by pumping Qt's event loop on the test's thread, so socket signals arrive during those
// waits. The request parsing test calls the station's functions directly and needs no process.
class BrowserFrontDoorTest : public testing::Test {
protected:
    // The application object comes first because the sockets need Qt's event loop, and the display
    // comes before the station because the station is given its name.
    static void SetUpTestSuite() {
        EnsureApp();
        s_dir = new TempDir;
        s_x = new XvfbServer(640, 480);
        s_station = new StationProcess(s_x->display(), s_dir->file("config"));
        // If the display failed, the station is not started. The result is stored, and SetUp turns
        // a false one into a failure of the test.
        s_started = s_x->ok() && s_station->Start();
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of creation, so the station object goes before the display
        // and the config folder it was given.
        delete s_station;
        delete s_x;
        delete s_dir;
    }
    // A fatal failure here keeps the test body from running, so the tests can use Port() without
    // checking that the station is up.
    void SetUp() override { ASSERT_TRUE(s_started); }
    static int Port() { return s_station->Port(); }

    // One request and everything the station answers before it closes.
    static std::string Ask(const std::string& request, bool tls) {
        // Held as the base class, so that sending and reading below are the same for plain and TLS
        // sockets. A connection that fails returns a short text such as "no TLS", which matches no
        // expected status line and shows up in the caller's failure message.
        std::unique_ptr<QTcpSocket> socket;
        if (tls) {
            auto* secure = new QSslSocket;
            secure->setPeerVerifyMode(QSslSocket::VerifyNone);
            secure->setProtocol(QSsl::TlsV1_3);
            // Works on a copy of the socket's current configuration, so the TLS 1.3 setting made
            // just above is kept. It must be in place before connecting, since the ALPN offer is
            // part of the handshake.
            secure->setSslConfiguration([&] {
                QSslConfiguration c = secure->sslConfiguration();
                c.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
                c.setPeerVerifyMode(QSslSocket::VerifyNone);
                return c;
            }());
            socket.reset(secure);
            secure->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(Port()));
            if (!PumpUntil([&] { return secure->isEncrypted(); }, 5000))
                return "no TLS";
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(Port()));
            if (!PumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000))
                return "no connection";
        }
        socket->write(QByteArray::fromStdString(request));
        QByteArray answer;
        // Ends when the station closes the connection. After 5 seconds it gives up without an
        // error, and the caller gets whatever had arrived by then.
        PumpUntil(
            [&] {
                answer += socket->readAll();
                return socket->state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        answer += socket->readAll();
        return answer.toStdString();
    }

    // A WebSocket to the page's address, with what it received.
    struct Page {
        QWebSocket socket;
        QByteArray received;
        bool closed = false;
    };
    // Returns the page even when the connection was not made within 5 seconds, so callers must
    // check the socket's state first. The page lives on the heap because the handlers keep its raw
    // address, which stays the same when the unique_ptr is moved.
    static std::unique_ptr<Page> OpenPage() {
        auto page = std::make_unique<Page>();
        QObject::connect(&page->socket, &QWebSocket::sslErrors, &page->socket,
                         [socket = &page->socket](const QList<QSslError>&) { socket->ignoreSslErrors(); });
        // Messages are appended with no mark between them, so the station's bytes are read back as
        // one stream, however they were divided into WebSocket messages.
        QObject::connect(&page->socket, &QWebSocket::binaryMessageReceived,
                         [p = page.get()](const QByteArray& m) { p->received += m; });
        QObject::connect(&page->socket, &QWebSocket::disconnected, [p = page.get()] { p->closed = true; });
        // A browser offers http/1.1 by ALPN, which is how the station tells it from a presenter of its own.
        QSslConfiguration tls = page->socket.sslConfiguration();
        tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Must come before open(), which starts the connection with the configuration set at that
        // time.
        page->socket.setSslConfiguration(tls);
        page->socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/present").arg(Port())));
        PumpUntil([&] { return page->socket.state() == QAbstractSocket::ConnectedState; }, 5000);
        return page;
    }
    static TempDir* s_dir;
    static XvfbServer* s_x;
    static StationProcess* s_station;
    static bool s_started;
};

TempDir* BrowserFrontDoorTest::s_dir = nullptr;
XvfbServer* BrowserFrontDoorTest::s_x = nullptr;
StationProcess* BrowserFrontDoorTest::s_station = nullptr;
bool BrowserFrontDoorTest::s_started = false;

TEST(BrowserFrontDoorRequest, ReadsTheRequestLineHostAndUpgrade) {
    // When `parses` is false the other fields are not compared.
    struct Case {
        const char* head;
        bool parses;
        const char* method;
        const char* path;
        const char* host;
        bool upgrade;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 10.0.0.5:9779\r\n\r\n", true, "GET", "/", "10.0.0.5", false},
        {"GET /present HTTP/1.1\r\nhost: room.lan\r\nUpgrade: WebSocket\r\n\r\n", true, "GET", "/present", "room.lan",
         true},
        {"GET / HTTP/1.0\r\nHost: evil\"><script>\r\n\r\n", true, "GET", "/", "", false},
        {"POST /x HTTP/1.1\r\n\r\n", true, "POST", "/x", "", false},
        {"GET /\r\n\r\n", false, "", "", "", false},
        {"hello\r\n\r\n", false, "", "", "", false},
    };
    for (const Case& c : cases) {
        BrowserFrontDoor::Request r;
        ASSERT_EQ(c.parses, BrowserFrontDoor::ParseRequest(c.head, &r)) << c.head;
        if (!c.parses)
            continue;
        EXPECT_EQ(c.method, r.method) << c.head;
        EXPECT_EQ(c.path, r.path) << c.head;
        EXPECT_EQ(c.host, r.host) << c.head;
        EXPECT_EQ(c.upgrade, r.upgradeToWebSocket) << c.head;
    }
    BrowserFrontDoor::Request named;
    named.host = "10.0.0.5";
    const std::string redirect = BrowserFrontDoor::RedirectAnswer(named, 9779);
    // Position 0 means that the answer begins with this status, not merely that it contains it.
    EXPECT_EQ(0u, redirect.find("HTTP/1.1 301 "));
    EXPECT_NE(std::string::npos, redirect.find("Location: https://10.0.0.5:9779/\r\n"));
    EXPECT_NE(std::string::npos, redirect.find("\r\n\r\nThis station's page is at https://10.0.0.5:9779/"));
    // A request without a host leaves no address to redirect to, so the answer is 400 instead of
    // 301.
    EXPECT_EQ(0u, BrowserFrontDoor::RedirectAnswer({}, 9779).find("HTTP/1.1 400 "));
}

TEST_F(BrowserFrontDoorTest, APlainGetIsSentToHttpsWithTheAddressToType) {
    const std::string answer = Ask("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) + "\r\n\r\n", false);
    // The request's Host already carries the port, so this also checks that the port appears once
    // in the address and not twice.
    const std::string address = "https://127.0.0.1:" + std::to_string(Port()) + "/";
    EXPECT_EQ(0u, answer.find("HTTP/1.1 301 ")) << answer;
    EXPECT_NE(std::string::npos, answer.find("Location: " + address + "\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("This station's page is at " + address)) << answer;
}

TEST_F(BrowserFrontDoorTest, TlsRequestsGetThePageOrAnAnswerThatSaysNo) {
    const std::string page = Ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
    EXPECT_EQ(0u, page.find("HTTP/1.1 200 OK\r\n")) << page.substr(0, 200);
    EXPECT_NE(std::string::npos, page.find("Content-Security-Policy: default-src 'none'"));
    EXPECT_NE(std::string::npos, page.find("\"needPassword\":false"));
    EXPECT_NE(std::string::npos, page.find("\"web\":\"avc1.420028\"")) << "the station offers H.264";
    EXPECT_EQ(std::string::npos, page.find("@STATION@"));

    struct Case {
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"GET /elsewhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
        {"GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'x') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"NONSENSE\r\n\r\n", "HTTP/1.1 400 "},
    };
    // The message after << is evaluated only on failure, so a passing case sends one request. On
    // failure the answer printed comes from a second request, not from the one that was compared.
    for (const Case& c : cases)
        EXPECT_EQ(0u, Ask(c.request, true).find(c.status)) << c.request.substr(0, 40) << ": " << Ask(c.request, true);
}

TEST_F(BrowserFrontDoorTest, AStreamPastTheStationsBoundsIsRefusedWithAReason) {
    struct Case {
        std::vector<uint8_t> stream;
        wire::StreamRefusal reason;
        const char* says;
    };
    // The first stream is built by the protocol's own function and is refused for its size. The
    // second is written out as bytes and must be refused for its codec.
    const Case cases[] = {
        {wire::BuildVideoStream({wire::VideoCodec::kH264, 7680, 4320, 30}), wire::StreamRefusal::kSize, "7680 x 4320"},
        {{9, 0, 0x80, 0x07, 0x38, 0x04, 30, 0}, wire::StreamRefusal::kCodec, "does not decode"},
    };
    for (const Case& c : cases) {
        // A refusal ends the connection, so each case needs a new page.
        std::unique_ptr<Page> page = OpenPage();
        ASSERT_EQ(QAbstractSocket::ConnectedState, page->socket.state());
        wire::Capabilities own;
        own.features = wire::kFeatureNames;
        own.name = "Ada";
        page->socket.sendBinaryMessage(PageBytes(PageMessage(wire::kHello, wire::BuildCapabilities(own))) +
                                       PageBytes(PageMessage(wire::kVideoStream, c.stream)));
        // Waiting for the close before parsing means that the whole answer is compared, including
        // anything sent after the refusal.
        ASSERT_TRUE(PumpUntil([&] { return page->closed; }, 5000)) << "the station ends the connection";
        std::vector<std::string> payloads;
        const std::vector<uint16_t> types = PageMessageTypes(page->received, &payloads);
        // The exact list also guards payloads[1] below: without a second message the test stops
        // here.
        ASSERT_EQ((std::vector<uint16_t>{wire::kHello, wire::kStreamRefused}), types);
        uint16_t reason = 0;
        std::string text;
        ASSERT_TRUE(wire::ParseStreamRefused(reinterpret_cast<const uint8_t*>(payloads[1].data()), payloads[1].size(),
                                             &reason, &text));
        EXPECT_EQ(uint16_t(c.reason), reason);
        EXPECT_NE(std::string::npos, text.find(c.says)) << text;
    }
}

TEST_F(BrowserFrontDoorTest, APageIsAPresenterAndATextMessageEndsIt) {
    std::unique_ptr<Page> page = OpenPage();
    ASSERT_EQ(QAbstractSocket::ConnectedState, page->socket.state());
    // Hello and the probe, in two WebSocket messages cut in the middle of a header: the payloads are one stream.
    const QByteArray first = PageBytes(PageMessage(wire::kHello, wire::BuildCapabilities({})));
    const QByteArray probe = PageBytes(PageMessage(wire::kBandwidthProbe, wire::BuildBandwidthProbe()));
    page->socket.sendBinaryMessage(first + probe.left(5));
    page->socket.sendBinaryMessage(probe.mid(5));
    // Waits for a count and not for the expected types, so a wrong second message fails the
    // comparison below at once and is shown, instead of running out the 5 seconds.
    ASSERT_TRUE(PumpUntil([&] { return PageMessageTypes(page->received).size() >= 2; }, 5000));
    EXPECT_EQ((std::vector<uint16_t>{wire::kHello, wire::kStationInformation}), PageMessageTypes(page->received));

    page->socket.sendTextMessage(QStringLiteral("SENT"));
    EXPECT_TRUE(PumpUntil([&] { return page->closed; }, 5000)) << "text is no part of the protocol";
}

TEST_F(BrowserFrontDoorTest, ConnectionsThatSayNothingAreBoundedPerAddress) {
    // Nine silent TLS connections from one address: the first is closed to make room for the ninth.
    std::vector<std::unique_ptr<QSslSocket>> silent;
    // The <= makes one connection more than the limit: with a limit of 8, i runs from 0 to 8.
    for (size_t i = 0; i <= BrowserFrontDoor::kMostWaitingPerPeer; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        QSslConfiguration c = socket->sslConfiguration();
        c.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        socket->setSslConfiguration(c);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(Port()));
        ASSERT_TRUE(PumpUntil([&] { return socket->isEncrypted(); }, 5000)) << i;
        silent.push_back(std::move(socket));
        // Spaces the connections out, so that the first in the vector is also the oldest at the
        // station.
        PumpFor(50);
    }
    EXPECT_TRUE(PumpUntil([&] { return silent.front()->state() == QAbstractSocket::UnconnectedState; }, 3000));
    // Starts at 1 to skip the closed one. The others, the newest included, must still be
    // connected, which shows that one connection was given up and not the whole address.
    for (size_t i = 1; i < silent.size(); ++i)
        EXPECT_EQ(QAbstractSocket::ConnectedState, silent[i]->state()) << i;
}

} // namespace
