// The screen code a page sends inside its TLS session, on the real station with a password and the code asked
// for: the shown code with the password admits and draws a new code; a wrong code, a missing code message or a
// wrong password is told no; those tries count in the address's backoff like any access try; and a presenter that
// is not a page gains nothing by sending the page's code message; under "encrypted connections only" a page is one.
#include "common/net/BrowserProtocol.h"
#include "common/net/Capabilities.h"
#include "common/net/WireProtocol.h"
#include "station/GuessBackoff.h"
#include "station/StationSettings.h"
#include "tests/support/PageMessages.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

bool Has(const std::vector<uint16_t>& types, uint16_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// What a page sends up to the probe: hello, its stream, the code message (unless `code` is null) and the password.
QByteArray PageOpening(const char* code, const std::string& password) {
    wire::Capabilities own;
    own.features = wire::kFeatureNames;
    own.name = "Ada";
    QByteArray bytes =
        PageBytes(PageMessage(wire::kHello, wire::BuildCapabilities(own))) +
        PageBytes(PageMessage(wire::kVideoStream, wire::BuildVideoStream({wire::VideoCodec::kH264, 640, 480, 30})));
    if (code)
        bytes += PageBytes(PageMessage(wire::kScreenCode, wire::BuildScreenCodeField(code)));
    const auto field = wire::BuildPasswordMessage(password);
    bytes += PageBytes(PageMessage(wire::kPasswordMessage, std::vector<uint8_t>(field.begin(), field.end())));
    bytes += PageBytes(PageMessage(wire::kBandwidthProbe, wire::BuildBandwidthProbe()));
    return bytes;
}

class BrowserScreenCode : public testing::Test {
protected:
    // A station of its own for each case: the overall budget of wrong tries is the station's, and one case's
    // guesses must not spend another's.
    static void StartStation() {
        EnsureApp();
        s_settings = new SettingsFolder;
        s_x = new XvfbServer(640, 480);
        s_started = StationSettings::StorePassword("projector") == 1 && StationSettings::SetNeedPassword(1) == 1 &&
                    StationSettings::SetScreenCode(1) == 1 &&
                    StationSettings::SetSecureOnly(s_secureOnly ? 1 : 0) == 1 && s_x->ok();
        if (!s_started)
            return;
        s_dir = new TempDir;
        const std::string log = s_dir->file("station.log");
        s_station = new ChildProcess({BinPath("OrvaneStation"), "--verbose", "--port", "0", "--discovery-port", "0"},
                                     {"DISPLAY=" + s_x->display(), "QT_QPA_PLATFORM=xcb",
                                      "XDG_CONFIG_HOME=" + s_settings->file("config"),
                                      "ORVANE_TEST_SCREEN_CODE_FILE=" + CodeFile()},
                                     log);
        StationPorts ports;
        s_started = WaitForStationPorts(log, ports, 15000, s_station);
        s_port = ports.tcp;
    }
    void TearDown() override {
        delete s_station;
        // Under the sanitizers a fault in the station shows in its log, even when every answer was right.
        if (s_dir) {
            EXPECT_EQ(std::string::npos, ReadFileText(s_dir->file("station.log")).find("Sanitizer"));
        }
        delete s_x;
        delete s_dir;
        delete s_settings;
        s_station = nullptr;
        s_x = nullptr;
        s_dir = nullptr;
        s_settings = nullptr;
    }
    void SetUp() override {
        StartStation();
        ASSERT_TRUE(s_started);
    }
    static std::string CodeFile() { return s_dir->file("screen-code"); }
    // The code the station shows now, through its test hook (it is never logged).
    static std::string ShownCode() {
        std::string code;
        PollFor(
            [&] {
                code = ReadFileText(CodeFile());
                return code.size() == 4;
            },
            10000);
        return code;
    }
    static std::string OtherCode(std::string code) {
        code[3] = char('0' + (code[3] - '0' + 1) % 10);
        return code;
    }

    // A page's WebSocket: sends `opening` and collects the station's answers until it has the rejection, the
    // station information or the end of the connection.
    struct Answer {
        std::vector<uint16_t> types;
        bool closed = false;
        int64_t ms = 0; // from the opening sent to the answer
    };
    static Answer AsPage(const QByteArray& opening) {
        QWebSocket socket;
        QByteArray received;
        Answer answer;
        QObject::connect(&socket, &QWebSocket::sslErrors, &socket,
                         [&socket](const QList<QSslError>&) { socket.ignoreSslErrors(); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [&](const QByteArray& m) { received += m; });
        QObject::connect(&socket, &QWebSocket::disconnected, [&] { answer.closed = true; });
        QSslConfiguration tls = socket.sslConfiguration();
        tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.setSslConfiguration(tls);
        socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/present").arg(s_port)));
        if (!PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return answer;
        const auto start = std::chrono::steady_clock::now();
        socket.sendBinaryMessage(opening);
        PumpUntil(
            [&] {
                answer.types = PageMessageTypes(received);
                return answer.closed || Has(answer.types, wire::kPasswordRejected) ||
                       Has(answer.types, wire::kStationInformation);
            },
            90000);
        answer.ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        socket.close();
        PumpFor(100);
        return answer;
    }

    static SettingsFolder* s_settings;
    static TempDir* s_dir;
    static XvfbServer* s_x;
    static ChildProcess* s_station;
    static bool s_started;
    static int s_port;
    static bool s_secureOnly; // the station takes encrypted connections only
};

// The same station, taking encrypted connections only: a page's WebSocket is one.
class BrowserScreenCodeSecureOnly : public BrowserScreenCode {
protected:
    void SetUp() override {
        s_secureOnly = true;
        BrowserScreenCode::SetUp();
    }
    void TearDown() override {
        BrowserScreenCode::TearDown();
        s_secureOnly = false;
    }
};

SettingsFolder* BrowserScreenCode::s_settings = nullptr;
TempDir* BrowserScreenCode::s_dir = nullptr;
XvfbServer* BrowserScreenCode::s_x = nullptr;
ChildProcess* BrowserScreenCode::s_station = nullptr;
bool BrowserScreenCode::s_started = false;
int BrowserScreenCode::s_port = 0;
bool BrowserScreenCode::s_secureOnly = false;

TEST_F(BrowserScreenCode, TheShownCodeWithThePasswordAdmitsOnceAndOthersAreToldNo) {
    const std::string shown = ShownCode();
    ASSERT_EQ(4u, shown.size());
    const std::string other = OtherCode(shown);
    const std::string longer = shown + "0";
    struct Case {
        const char* what;
        const char* code; // null: no code message
        std::string password;
    };
    const Case refused[] = {
        {"a wrong code", other.c_str(), "projector"},
        {"no code message", nullptr, "projector"},
        {"the code without the password", shown.c_str(), "guess"},
        {"the code with more after it", longer.c_str(), "projector"},
    };
    for (const Case& c : refused) {
        const Answer answer = AsPage(PageOpening(c.code, c.password));
        EXPECT_TRUE(Has(answer.types, wire::kPasswordRejected)) << c.what;
        EXPECT_FALSE(Has(answer.types, wire::kStationInformation)) << c.what;
        EXPECT_EQ(shown, ReadFileText(CodeFile())) << c.what << ": a refused try leaves the code";
    }

    const Answer admitted = AsPage(PageOpening(shown.c_str(), "projector"));
    EXPECT_TRUE(Has(admitted.types, wire::kStationInformation)) << "the shown code and the password admit";
    EXPECT_FALSE(Has(admitted.types, wire::kPasswordRejected));
    EXPECT_TRUE(
        PollFor([&] { return ReadFileText(CodeFile()).size() == 4 && ReadFileText(CodeFile()) != shown; }, 5000))
        << "an admission draws a new code";
    const Answer again = AsPage(PageOpening(shown.c_str(), "projector"));
    EXPECT_TRUE(Has(again.types, wire::kPasswordRejected)) << "the code that admitted admits no more";
}

TEST_F(BrowserScreenCode, WrongCodesCountInTheAddressesBackoff) {
    // The free failures, then one more wrong try: the right try after them waits its turn.
    for (int i = 0; i <= GuessBackoff::kFreeFailures; ++i) {
        const Answer wrong = AsPage(PageOpening(OtherCode(ShownCode()).c_str(), "projector"));
        ASSERT_TRUE(Has(wrong.types, wire::kPasswordRejected))
            << i << ": closed " << wrong.closed << " after " << wrong.ms << " ms, " << wrong.types.size();
    }
    const Answer right = AsPage(PageOpening(ShownCode().c_str(), "projector"));
    EXPECT_TRUE(Has(right.types, wire::kStationInformation));
    EXPECT_GE(right.ms, GuessBackoff::kFirstDelayMs / 2) << "held back after the failures in a row";
}

TEST_F(BrowserScreenCode, APresenterThatIsNoPageCannotSendTheCodeThisWay) {
    // A plain connection with the page's messages: the station asks for the code through the exchange only.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(s_port));
    ASSERT_TRUE(PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    socket.write(PageOpening(ShownCode().c_str(), "projector"));
    QByteArray received;
    PumpUntil(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    received += socket.readAll();
    std::vector<std::string> payloads;
    const std::vector<uint16_t> types = PageMessageTypes(received, &payloads);
    const auto notice = std::find(types.begin(), types.end(), uint16_t(wire::kStationNotice));
    ASSERT_NE(types.end(), notice) << "told why";
    const std::string& payload = payloads[size_t(notice - types.begin())];
    uint16_t code = 0;
    ASSERT_TRUE(wire::ParseCodeMessage(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &code));
    EXPECT_EQ(wire::kNoticeCodeRequired, code) << "the code is asked for through the exchange";
    EXPECT_FALSE(Has(types, wire::kStationInformation));
    EXPECT_EQ(QAbstractSocket::UnconnectedState, socket.state());
}

TEST_F(BrowserScreenCodeSecureOnly, APageIsAnEncryptedPresenterAndIsAdmittedWithTheCode) {
    const Answer admitted = AsPage(PageOpening(ShownCode().c_str(), "projector"));
    EXPECT_TRUE(Has(admitted.types, wire::kStationInformation)) << "not refused as a plain connection";
    EXPECT_FALSE(admitted.closed && !Has(admitted.types, wire::kStationInformation));
}

} // namespace
