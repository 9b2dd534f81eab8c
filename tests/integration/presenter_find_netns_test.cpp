// "Find" pressed in the real settings sheet (offscreen), inside a network namespace of the test's own: the test
// program runs itself again under `unshare -n`, gives the namespace a veth pair with broadcast addresses, and
// answers the broadcast query as two stations of this system (echoing the search's token), an older station (the
// 276-byte reply alone), and one whose reply is too short. Before the real answers, forged replies from the first
// station's address (a wrong token, and the older form) are sprayed at every ephemeral port. The broadcast and the
// spray never leave the namespace. Skipped where no namespace can be made (not root).
#include "common/net/DiscoveryDatagram.h"
#include "presenter/CMainSheet.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kInsideVariable = "ORVANE_FIND_NETNS_INSIDE";
constexpr const char* kFirst = "10.213.9.1";
constexpr const char* kSecond = "10.213.9.2";
constexpr const char* kShort = "10.213.9.3";
constexpr const char* kOld = "10.213.9.4";

// Opens a UDP socket bound to the given IPv4 address. Port 0 lets the kernel choose one, and the
// result is -1 if the bind fails, for example because the address is on no interface. Non-blocking
// mode is what lets Serve return once no datagram is waiting.
int Socket(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes the broadcast queries on every address and answers each as the two stations (from their own addresses)
// and as a broken one.
class Stations {
public:
    explicit Stations(int port) : m_any(Socket("0.0.0.0", port)) {
        m_from[0] = Socket(kFirst, 0);
        m_from[1] = Socket(kSecond, 0);
        m_from[2] = Socket(kShort, 0);
        m_from[3] = Socket(kOld, 0);
    }
    ~Stations() {
        for (int fd : {m_any, m_from[0], m_from[1], m_from[2], m_from[3]})
            if (fd >= 0)
                close(fd);
    }
    bool ok() const { return m_any >= 0 && m_from[0] >= 0 && m_from[1] >= 0 && m_from[2] >= 0 && m_from[3] >= 0; }
    int sprayed = 0;
    void Serve() {
        uint8_t buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got = 0;
        while ((got = recvfrom(m_any, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
            discovery::Token token{};
            if (!discovery::ParseExtendedQuery(buf, size_t(got), &token))
                continue;
            Spray(token);
            // Descriptions long enough that a whole row is wider than the address box.
            const char* names[2] = {"Room one, the projector by the window on the second floor",
                                    "Lecture hall, main projector above the stage"};
            for (int i = 0; i < 2; ++i) {
                discovery::DiscoveryReply r;
                r.width = 1920;
                r.height = 1080;
                r.busy = i;
                r.needPassword = i;
                r.description = names[i];
                const KeyHash key{uint8_t(i + 1)};
                const auto bytes = discovery::EncodeExtendedReply(discovery::EncodeReply(r), token, &key);
                sendto(m_from[i], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            const uint8_t broken[31] = {'I'};
            sendto(m_from[2], broken, sizeof broken, 0, reinterpret_cast<sockaddr*>(&from), len);
            discovery::DiscoveryReply old;
            old.width = 1024;
            old.height = 768;
            old.description = "Older station";
            const auto oldBytes = discovery::EncodeReply(old);
            sendto(m_from[3], oldBytes.data(), oldBytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

private:
    // From the first station's address, to every ephemeral port: replies that would move the presenter elsewhere
    // and tell it no password is needed, in both forms, the extended one with a token the forger had to guess.
    void Spray(discovery::Token token) {
        token[0] ^= 0x80;
        discovery::DiscoveryReply forged;
        forged.width = 1920;
        forged.height = 1080;
        forged.description = "Forged: present to 10.9.9.9";
        const auto older = discovery::EncodeReply(forged);
        const auto extended = discovery::EncodeExtendedReply(older, token, nullptr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, kFirst, &to.sin_addr);
        for (int port = 32768; port <= 60999; ++port) {
            to.sin_port = htons(uint16_t(port));
            sendto(m_from[0], extended.data(), extended.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            sendto(m_from[0], older.data(), older.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            sprayed += 2;
        }
    }

    int m_any;
    int m_from[4];
};

int RunInside() {
    static int argc = 1;
    static char name[] = "presenter_find_netns_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const int port = 7025 + 1000; // the namespace is the test's own: nothing else uses its ports
    Stations stations(port);
    if (!stations.ok())
        return 3;
    enum class Way { FirstFound, ArrowKey, Clicked };
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    for (const Way way : {Way::FirstFound, Way::ArrowKey, Way::Clicked}) {
        std::string listed[2];
        CGeneralPage::ResetProcessState();
        CMainSheet sheet;
        sheet.general.discoveryPort = port;
        testsupport::TempDir pins; // no pins: every station of this system is new here
        sheet.general.SetPinsFolder(pins.path());
        sheet.onShown = [&](QDialog& d, QTabWidget&) {
            QComboBox* box = sheet.general.AddressBox();
            sheet.general.FindButton()->click();
            check(sheet.general.Finding(), "the search runs after the click");
            QElapsedTimer t;
            t.start();
            while (sheet.general.Finding() && t.elapsed() < 3000) {
                stations.Serve();
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            check(!sheet.general.Finding(), "the search ends");
            check(box->count() == 3, "two stations and the older one listed, the short reply not");
            check(box->findData(QString(kShort)) < 0, "the short reply is not listed");
            check(box->findData(QString(kOld)) == 2, "the older station comes last");
            check(stations.sprayed > 50000, "forged replies were sprayed at every ephemeral port");
            for (int i = 0; i < box->count(); ++i)
                check(!box->itemText(i).contains("Forged"), "no forged reply is listed");
            check(box->itemText(0).endsWith("new identity") && box->itemText(1).endsWith("new identity"),
                  "this system's stations are marked with their identity");
            check(box->itemText(2).endsWith("(older station, not checked)"), "the older station is marked");
            for (int i = 0; i < 2 && i < box->count(); ++i)
                listed[i] = box->itemData(i).toString().toStdString();
            // The box shows only the first found station's address, from its start, not its row.
            check(box->currentText().toStdString() == listed[0], "the box shows the first found address alone");
            check(box->lineEdit()->cursorPosition() == 0, "the address shows from its start");
            box->hidePopup();
            if (way == Way::ArrowKey) {
                QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                QApplication::sendEvent(box, &down);
            } else if (way == Way::Clicked) {
                box->setCurrentIndex(1);
                emit box->activated(1);
            }
            const std::string shown = box->currentText().toStdString();
            check(shown == listed[way == Way::FirstFound ? 0 : 1], "the box shows the chosen station's address alone");
            check(box->lineEdit()->cursorPosition() == 0, "the chosen address shows from its start");
            std::fprintf(stderr, "way %d shows: %s\n", int(way), shown.c_str());
            d.accept();
        };
        check(sheet.DoModal() == QDialog::Accepted, "OK");
        // The row shown stands for its station's address: the first found, or the second once moved to.
        const std::string& expected = listed[way == Way::FirstFound ? 0 : 1];
        check(expected == kFirst || expected == kSecond, "a station's address behind its row");
        check(sheet.general.serverAddress == expected, "OK hands over the address of the row shown");
        std::fprintf(stderr, "way %d: %s\n", int(way), sheet.general.serverAddress.c_str());
    }
    return failures == 0 ? 0 : 1;
}

TEST(PresenterFindInANetworkNamespace, OkConnectsToTheFoundStationTheBoxShows) {
    if (std::getenv(kInsideVariable)) {
        EXPECT_EQ(0, RunInside());
        return;
    }
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    if (testsupport::RunCommand("unshare -n true 2>/dev/null") != 0)
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    const std::string setup = std::string("ip link set lo up && ip link add v0 type veth peer name v1 && ") +
                              "ip addr add " + kFirst + "/24 brd + dev v0 && ip addr add " + kSecond +
                              "/24 dev v0 && ip addr add " + kShort + "/24 dev v0 && ip addr add " + kOld +
                              "/24 dev v0 && ip link set v0 up && " + "ip link set v1 up";
    const std::string command = "unshare -n sh -c '" + setup + " && exec env " + kInsideVariable + "=1 \"" +
                                std::string(exe) + "\" --gtest_filter=PresenterFindInANetworkNamespace.*'";
    std::string out;
    const int rc = testsupport::RunCommand(command + " 2>&1", &out);
    EXPECT_EQ(0, rc) << out;
}

} // namespace
