// The presenter's settings sheet driven through its objects on the offscreen platform, with a real UDP
// responder on loopback standing in for a station's discovery socket.
#include "common/net/DiscoveryDatagram.h"
#include "presenter/CMainSheet.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QTabWidget>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class SheetTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "presenter_sheet_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override { CGeneralPage::ResetProcessState(); }
};

// Runs the sheet, lets `drive` act on it, then closes it with OK or Cancel.
int RunSheet(CMainSheet& sheet, std::function<void(QDialog&, QTabWidget&)> drive, bool ok) {
    sheet.onShown = [&](QDialog& d, QTabWidget& tabs) {
        drive(d, tabs);
        if (ok)
            d.accept();
        else
            d.reject();
    };
    return sheet.DoModal();
}

TEST_F(SheetTest, CancelReturnsRejected) {
    CMainSheet sheet;
    EXPECT_EQ(QDialog::Rejected, RunSheet(sheet, [](QDialog&, QTabWidget&) {}, false));
}

TEST_F(SheetTest, ScreenValuesChangeOnlyWhenItsPageWasShownAndConfirmed) {
    CMainSheet sheet;
    ASSERT_EQ(QDialog::Accepted, RunSheet(sheet, [](QDialog&, QTabWidget&) {}, true));
    EXPECT_EQ(12, sheet.screen.frameRate);
    EXPECT_EQ(60, sheet.screen.maxCpuLoad);

    ASSERT_EQ(QDialog::Rejected, RunSheet(sheet, [](QDialog&, QTabWidget& tabs) { tabs.setCurrentIndex(1); }, false));
    EXPECT_EQ(12, sheet.screen.frameRate); // Cancel: the Screen page's OK step does not run

    ASSERT_EQ(QDialog::Accepted, RunSheet(sheet, [](QDialog&, QTabWidget& tabs) { tabs.setCurrentIndex(1); }, true));
    EXPECT_EQ(25, sheet.screen.frameRate); // "max 25 FPS " was preselected
    EXPECT_EQ(60, sheet.screen.maxCpuLoad);

    ASSERT_EQ(QDialog::Accepted, RunSheet(sheet, [&](QDialog&, QTabWidget& tabs) {
        tabs.setCurrentIndex(1);
        sheet.screen.FrameRateList()->setCurrentIndex(2);
        sheet.screen.CpuLoadList()->setCurrentIndex(5);
    }, true));
    EXPECT_EQ(4, sheet.screen.frameRate);
    EXPECT_EQ(100, sheet.screen.maxCpuLoad);
}

TEST_F(SheetTest, MonitorListOffersAllMonitorsFirstThenEachMonitor) {
    CMainSheet sheet;
    std::vector<MonitorArea> monitors = {{"LEFT", 0, 0, 1024, 768}, {"RIGHT", 1024, 100, 896, 600}};
    sheet.screen.monitorLister = [&] { return monitors; };
    auto openScreen = [&](int choose) {
        return RunSheet(sheet, [&](QDialog&, QTabWidget& tabs) {
            tabs.setCurrentIndex(1);
            if (choose >= 0)
                sheet.screen.MonitorList()->setCurrentIndex(choose);
        }, true);
    };
    ASSERT_EQ(QDialog::Accepted, RunSheet(sheet, [&](QDialog&, QTabWidget& tabs) {
        tabs.setCurrentIndex(1);
        QComboBox* list = sheet.screen.MonitorList();
        ASSERT_TRUE(list);
        ASSERT_EQ(3, list->count());
        EXPECT_EQ("All monitors", list->itemText(0));
        EXPECT_EQ("LEFT (1024 x 768 at 0,0)", list->itemText(1));
        EXPECT_EQ("RIGHT (896 x 600 at 1024,100)", list->itemText(2));
        EXPECT_EQ(0, list->currentIndex());
        list->setCurrentIndex(2);
    }, true));
    EXPECT_EQ("RIGHT", sheet.screen.monitorName);

    // The next showing preselects it; "All monitors" gives the whole desktop again.
    ASSERT_EQ(QDialog::Accepted, RunSheet(sheet, [&](QDialog&, QTabWidget& tabs) {
        tabs.setCurrentIndex(1);
        EXPECT_EQ(2, sheet.screen.MonitorList()->currentIndex());
    }, true));
    EXPECT_EQ("RIGHT", sheet.screen.monitorName);
    ASSERT_EQ(QDialog::Accepted, openScreen(0));
    EXPECT_EQ("", sheet.screen.monitorName);

    // A monitor that has gone is not offered, and confirming then presents all monitors.
    ASSERT_EQ(QDialog::Accepted, openScreen(2));
    monitors.pop_back();
    ASSERT_EQ(QDialog::Accepted, openScreen(-1));
    EXPECT_EQ("", sheet.screen.monitorName);
    // Without a lister only "All monitors" is there; a command-line choice survives a sheet never opened.
    sheet.screen.monitorLister = nullptr;
    sheet.screen.monitorName = "LEFT";
    ASSERT_EQ(QDialog::Accepted, RunSheet(sheet, [](QDialog&, QTabWidget&) {}, true));
    EXPECT_EQ("LEFT", sheet.screen.monitorName);
    ASSERT_EQ(QDialog::Rejected, RunSheet(sheet, [&](QDialog&, QTabWidget& tabs) {
        tabs.setCurrentIndex(1);
        EXPECT_EQ(1, sheet.screen.MonitorList()->count());
    }, false));
    EXPECT_EQ("LEFT", sheet.screen.monitorName); // Cancel changes nothing
}

TEST_F(SheetTest, PagesComeInTheirOrderAndPasswordBoxStartsDisabled) {
    CMainSheet sheet;
    sheet.general.needPassword = 1;
    RunSheet(sheet, [&](QDialog& d, QTabWidget& tabs) {
        EXPECT_EQ("Orvane - Client", d.windowTitle());
        ASSERT_EQ(3, tabs.count());
        EXPECT_EQ("General", tabs.tabText(0));
        EXPECT_EQ("Screen", tabs.tabText(1));
        EXPECT_EQ("Audio", tabs.tabText(2));
        EXPECT_TRUE(sheet.general.NeedPasswordBox()->isChecked());
        EXPECT_FALSE(sheet.general.PasswordBox()->isEnabled());
        sheet.general.NeedPasswordBox()->click(); // unchecks
        sheet.general.NeedPasswordBox()->click(); // checks again: the box is enabled
        EXPECT_TRUE(sheet.general.PasswordBox()->isEnabled());
    }, true);
}

TEST_F(SheetTest, EmbeddedListFillsOnceAndPreselectsTheFirstEntry) {
    CMainSheet sheet;
    sheet.general.SetEmbeddedEntries({"10.0.0.5", "proj2"});
    RunSheet(sheet, [&](QDialog&, QTabWidget&) {
        sheet.general.TimerStep();
        EXPECT_EQ(2, sheet.general.AddressBox()->count());
        EXPECT_EQ("10.0.0.5", sheet.general.AddressBox()->currentText().toStdString());
    }, false);
    EXPECT_EQ("10.0.0.5", sheet.general.serverAddress);
    RunSheet(sheet, [&](QDialog&, QTabWidget&) {
        sheet.general.TimerStep();
        EXPECT_EQ(0, sheet.general.AddressBox()->count()); // later showings keep an empty list
        EXPECT_EQ("10.0.0.5", sheet.general.AddressBox()->currentText().toStdString());
    }, false);
}

// A UDP socket on loopback that answers each query with a fixed reply and counts the queries.
class FakeResponder {
public:
    explicit FakeResponder(const discovery::DiscoveryReply& reply) : m_reply(discovery::EncodeReply(reply)) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~FakeResponder() { close(m_fd); }
    void Serve() {
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        while (recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
            ++queries;
            sendto(m_fd, m_reply.data(), m_reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int port = 0;
    int queries = 0;

private:
    int m_fd = -1;
    discovery::ReplyBytes m_reply;
};

// Processes events until `done` holds or two seconds pass.
template <typename F> bool SpinUntil(F done, FakeResponder& r) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 2000) {
        r.Serve();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST_F(SheetTest, DiscoveryReplyFillsTheInfoBoxAndTheNeedPasswordBox) {
    discovery::DiscoveryReply reply;
    reply.width = 1024;
    reply.height = 768;
    reply.busy = 0;
    reply.needPassword = 1;
    reply.description = "Room 101";
    FakeResponder responder(reply);
    CMainSheet sheet;
    sheet.general.discoveryPort = responder.port;
    sheet.general.serverAddress = "127.0.0.1";
    RunSheet(sheet, [&](QDialog&, QTabWidget&) {
        sheet.general.TimerStep();
        EXPECT_EQ("Unknown status", sheet.general.serverInfo);
        ASSERT_TRUE(SpinUntil([&] { return sheet.general.serverInfo != "Unknown status"; }, responder));
        EXPECT_EQ("Server: 127.0.0.1\r\nScreen: 1024x768\r\nStatus: Free\r\nDescription:\r\nRoom 101",
                  sheet.general.serverInfo);
        EXPECT_TRUE(sheet.general.NeedPasswordBox()->isChecked());
        EXPECT_TRUE(sheet.general.PasswordBox()->isEnabled());
        // The same address is not asked again; a changed one is.
        sheet.general.TimerStep();
        sheet.general.AddressBox()->setEditText("localhost");
        sheet.general.TimerStep();
        SpinUntil([&] { return responder.queries >= 2; }, responder);
    }, false);
    EXPECT_EQ(2, responder.queries);
}

} // namespace
