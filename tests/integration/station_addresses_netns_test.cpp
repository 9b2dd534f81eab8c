// Where presenters connect, as the station shows it: in a network namespace of the test's own (veth pairs with
// addresses of the test's choosing, one without a link) and on an Xvfb screen, the real station shell puts the
// addresses and its port into the tray tooltip, About and the idle screen; the idle screen is read back from a
// screenshot. No datagram leaves the namespace.
#include "common/net/InterfaceAddresses.h"
#include "common/net/WireProtocol.h"
#include "station/AboutDialog.h"
#include "station/IdleScreen.h"
#include "station/MakeClientDialog.h"
#include "station/ProjectionWindow.h"
#include "station/SetupDialog.h"
#include "station/StationIdentity.h"
#include "station/StationSettings.h"
#include "station/StationShell.h"
#include "station/StationTray.h"

#include "tests/support/FrameBuilder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListWidget>
#include <QTimer>
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testsupport::RunCommand;

namespace {

// A 64 x 64 key frame of one colour: a picture, as the first key frame of a station without a password must be.
std::vector<uint8_t> SmallKeyFrame() {
    testframes::FrameBuilder b(64, 64, scv2::kCodingRgb565, true);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            b.solid(c, r, 0x1234);
    return b.build();
}

// The addresses the namespace holds, in the order the interfaces were made.
const std::vector<std::string> kReachable = {"10.77.0.5", "10.77.1.9", "10.78.0.6"};

class StationAddressesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (unshare(CLONE_NEWNET) != 0) {
            s_skip = "cannot make a network namespace (needs root)";
            return;
        }
        // orv0/orv1 up with two and one IPv4 addresses and an IPv6 one; orv2 up but without a link (its peer
        // orv3 is down), with an address.
        const char* setup = "ip link set lo up && ip link add orv0 type veth peer name orv1 && "
                            "ip addr add 10.77.0.5/24 dev orv0 && ip addr add 10.77.1.9/24 dev orv0 && "
                            "ip addr add 10.78.0.6/24 dev orv1 && ip link set orv0 up && ip link set orv1 up && "
                            "ip -6 addr add fd00:77::5/64 dev orv0 nodad && "
                            "ip link add orv2 type veth peer name orv3 && ip addr add 10.79.0.1/24 dev orv2 && "
                            "ip link set orv2 up";
        if (RunCommand(std::string(setup) + " 2>&1") != 0) {
            s_skip = "ip cannot set up the test's interfaces";
            return;
        }
        s_xvfb = std::make_unique<testsupport::XvfbServer>(1280, 720);
        if (!s_xvfb->ok()) {
            s_skip = "no Xvfb";
            return;
        }
        setenv("DISPLAY", s_xvfb->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "station_addresses_netns_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
        s_xvfb.reset();
    }
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
    }

    // Runs the shell and the steps, each once the one before has returned true (polled every 50 ms); then ends.
    void RunShell(StationShell& shell, std::vector<std::function<bool()>> steps, int timeoutMs = 20000) {
        size_t next = 0;
        QTimer poll;
        poll.setInterval(50);
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            while (next < steps.size() && steps[next]())
                ++next;
            if (next == steps.size() || clock.elapsed() > timeoutMs) {
                poll.stop();
                if (shell.projectionWindow())
                    shell.projectionWindow()->end();
            }
        });
        poll.start();
        EXPECT_EQ(0, shell.run());
        EXPECT_EQ(steps.size(), next) << "step " << next << " never came true";
    }

    static StationOptions Options() {
        StationOptions o;
        o.port = 0; // any free ports; the shell goes by the ones it got
        o.discoveryPort = 0;
        return o;
    }

    static std::string s_skip;
    static std::unique_ptr<testsupport::XvfbServer> s_xvfb;
    static QApplication* s_app;
    testsupport::TempDir m_dir;
};

std::string StationAddressesTest::s_skip;
std::unique_ptr<testsupport::XvfbServer> StationAddressesTest::s_xvfb;
QApplication* StationAddressesTest::s_app = nullptr;

} // namespace

TEST_F(StationAddressesTest, TheListerFindsTheUpIpv4AddressesOnly) {
    EXPECT_EQ(kReachable, netaddr::ReachableAddresses(netaddr::ListInterfaceAddresses()))
        << "loopback, the interface without a link and the IPv6 address are left out";
}

TEST_F(StationAddressesTest, TooltipAboutAndIdleScreenShowTheAddressesAndPort) {
    ASSERT_EQ(1, StationSettings::SetDescription("Room 101"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    StationShell shell(Options());
    // The port as the shell shows it, once it listens.
    const auto p = [&] { return ":" + std::to_string(shell.port()); };

    QString aboutText, aboutFingerprint;
    QImage shot;
    addresstext::IdleLines lines;
    std::vector<QRect> rects;
    QRect pageRect;
    std::string pageUrl;
    RunShell(shell, {
                        [&] { return shell.projectionWindow() != nullptr; },
                        [&] {
                            // The presenting page's address on a line of its own: the first reachable address.
                            EXPECT_EQ("Orvane \u2013 Room 101 \u2013 10.77.0.5" + p() + ", 10.77.1.9" + p() +
                                          ", 10.78.0.6" + p() + "\nhttps://10.77.0.5" + p() + "/",
                                      shell.tray()->toolTipText().toStdString());
                            EXPECT_FALSE(shell.idleScreen()->isVisible()) << "not while the splash shows";
                            return true;
                        },
                        [&] {
                            // About is modal: read it from inside its own loop, then close it.
                            QTimer::singleShot(100, [&] {
                                for (QWidget* w : QApplication::topLevelWidgets())
                                    if (auto* about = qobject_cast<AboutDialog*>(w); about && about->isVisible()) {
                                        aboutText = about->connectText();
                                        aboutFingerprint = about->fingerprintText();
                                        about->accept();
                                    }
                            });
                            shell.showAbout();
                            return true;
                        },
                        // After the splash's 3 seconds, and once it has been drawn.
                        [&] { return shell.idleScreen()->isVisible() && !shell.idleScreen()->lineRects().empty(); },
                        [&] {
                            // Taken again until the X server shows what was drawn (the middle of the first address line
                            // lit).
                            const std::string path = m_dir.file("idle.png");
                            if (RunCommand("DISPLAY=" + s_xvfb->display() + " /usr/bin/import -window root '" + path +
                                           "'") != 0)
                                return false;
                            shot.load(QString::fromStdString(path));
                            lines = shell.idleScreen()->lines();
                            rects = shell.idleScreen()->lineRects();
                            pageRect = shell.idleScreen()->pageAddressRect();
                            pageUrl = shell.pageUrl();
                            if (shot.isNull() || rects.size() < 3)
                                return false;
                            const QRect first = rects[2];
                            for (int x = 0; x < shot.width(); ++x)
                                if (shot.pixelColor(x, first.center().y()).red() > 200)
                                    return true;
                            return false;
                        },
                    });
    EXPECT_EQ("Presenters connect to 10.77.0.5" + p() + ", 10.77.1.9" + p() + ", 10.78.0.6" + p() +
                  "\nBrowsers present from https://10.77.0.5" + p() + "/",
              aboutText.toStdString());
    EXPECT_EQ("https://10.77.0.5" + p() + "/", pageUrl);
    EXPECT_FALSE(pageRect.isEmpty()) << "the idle screen shows the page's QR code";

    EXPECT_EQ("Room 101", lines.title);
    EXPECT_EQ(kReachable, lines.addresses);
    EXPECT_EQ("port " + std::to_string(shell.port()), lines.port);
    EXPECT_EQ("Password required", lines.password);

    // On the screen: each address line holds letters at least a twentieth of the screen high, in the text colour.
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(QSize(1280, 720), shot.size());
    // The fingerprint the station serves with, as --fingerprint prints it.
    const StationTls served = LoadStationTls();
    ASSERT_TRUE(served.context) << served.note;
    EXPECT_EQ("Key fingerprint: " + served.identity.Fingerprint(), aboutFingerprint.toStdString());
    ASSERT_EQ(2 + kReachable.size() + 4, rects.size())
        << "title, heading, the addresses, port, password, fingerprint, menu";
    for (size_t i = 0; i < kReachable.size(); ++i) {
        const QRect area = rects[2 + i];
        int top = -1, bottom = -1;
        for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 180 && c.blue() < 160) { // the yellow of the address lines
                    top = top < 0 ? y : top;
                    bottom = y;
                    break;
                }
            }
        EXPECT_GE(bottom - top, 720 / 20) << kReachable[i] << ": letters from row " << top << " to " << bottom;
    }
}

// Setup's first line and Make Client's list, both opened from the tray menu, as the shell fills them.
TEST_F(StationAddressesTest, SetupAndMakeClientStartWithTheAddresses) {
    StationShell shell(Options());
    // The port as the shell shows it, once it listens.
    const auto p = [&] { return ":" + std::to_string(shell.port()); };
    QString setupLine, setupFingerprint;
    QStringList listed;
    std::optional<KeyHash> clientKey;
    // Reads the dialog of type T once it shows, then closes it.
    auto answer = [](auto read) {
        QTimer::singleShot(200, [read] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && read(d))
                    d->reject();
        });
    };
    RunShell(shell, {
                        [&] { return shell.projectionWindow() != nullptr; },
                        [&] {
                            answer([&](QDialog* d) {
                                auto* setup = qobject_cast<SetupDialog*>(d);
                                return setup && (setupLine = setup->connectText(),
                                                 setupFingerprint = setup->fingerprintText(), true);
                            });
                            shell.openSetup();
                            answer([&](QDialog* d) {
                                auto* client = qobject_cast<MakeClientDialog*>(d);
                                if (!client)
                                    return false;
                                clientKey = client->stationKey();
                                auto* list = client->findChild<QListWidget*>(QStringLiteral("addresses"));
                                for (int i = 0; i < list->count(); ++i)
                                    listed << list->item(i)->text();
                                return true;
                            });
                            shell.openMakeClient();
                            return true;
                        },
                    });
    EXPECT_EQ("Presenters connect to 10.77.0.5" + p() + ", 10.77.1.9" + p() + ", 10.78.0.6" + p(),
              setupLine.toStdString());
    EXPECT_EQ((QStringList{QStringLiteral("10.77.0.5"), QStringLiteral("10.77.1.9"), QStringLiteral("10.78.0.6")}),
              listed);
    // Both show and carry the key the station serves with.
    const StationTls served = LoadStationTls();
    ASSERT_TRUE(served.context) << served.note;
    EXPECT_EQ("Key fingerprint: " + served.identity.Fingerprint(), setupFingerprint.toStdString());
    EXPECT_EQ(served.identity.keyHash, clientKey) << "Make Client writes the key the station serves with";
}

TEST_F(StationAddressesTest, TheIdleScreenGivesWayToAPresenterAndToEscape) {
    StationShell shell(Options());
    int presenter = -1;
    RunShell(shell,
             {
                 [&] { return shell.idleScreen() && shell.idleScreen()->isVisible(); },
                 [&] {
                     // A presenter connects and sends its probe and first key frame: it takes a place
                     // in the channel list, the idle screen goes.
                     presenter = socket(AF_INET, SOCK_STREAM, 0);
                     sockaddr_in to{};
                     to.sin_family = AF_INET;
                     to.sin_port = htons(uint16_t(shell.port()));
                     to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                     if (::connect(presenter, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                         return false;
                     std::vector<uint8_t> bytes =
                         testsupport::WirePeer::Message(wire::kBandwidthProbe, wire::BuildBandwidthProbe());
                     const std::vector<uint8_t> key = testsupport::WirePeer::Message(wire::kKeyFrame, SmallKeyFrame());
                     bytes.insert(bytes.end(), key.begin(), key.end());
                     return ::send(presenter, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
                 },
                 [&] { return !shell.idleScreen()->isVisible(); },
                 [&] {
                     close(presenter); // and leaves again
                     return true;
                 },
                 [&] { return shell.idleScreen()->isVisible(); },
                 [&] {
                     QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                     QApplication::sendEvent(shell.idleScreen(), &escape);
                     return true;
                 },
                 [&] { return !shell.idleScreen()->isVisible(); },
                 [&] {
                     EXPECT_FALSE(shell.idleScreen()->isVisible()) << "dismissed until a presenter came and went";
                     shell.refreshStatus();
                     return !shell.idleScreen()->isVisible();
                 },
             });
    if (presenter >= 0)
        close(presenter);
}

TEST_F(StationAddressesTest, SetupTurnsTheIdleScreenOff) {
    StationShell shell(Options());
    RunShell(shell, {
                        [&] { return shell.idleScreen() && shell.idleScreen()->isVisible(); },
                        [&] {
                            StationSettings::SetIdleScreen(0); // as Setup OK writes it
                            return true;
                        },
                        [&] { return !shell.idleScreen()->isVisible(); },
                        [&] {
                            StationSettings::SetIdleScreen(1);
                            return true;
                        },
                        [&] { return shell.idleScreen()->isVisible(); },
                    });
}
