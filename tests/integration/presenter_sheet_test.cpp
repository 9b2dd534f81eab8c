// The presenter's settings sheet driven through its objects on the offscreen platform, with a real UDP
// responder on loopback standing in for a station's discovery socket.
#include "common/client/StationPins.h"
#include "common/net/DiscoveryDatagram.h"
#include "presenter/CMainSheet.h"
#include "presenter/StationBusyQuery.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

using testsupport::TempDir;

namespace {

// Widgets need a QApplication before the first of them is made, so the suite makes one for its
// tests. Each test builds its own CMainSheet and drives it from inside DoModal through RunSheet.
class SheetTest : public testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureApp<QApplication>("presenter_sheet_test"); }
    // The General page keeps state that outlives a sheet: a second showing, for instance, does not
    // fill the embedded list again. Without this reset a test's result would depend on which tests
    // ran before it. Tests that loop over cases with a new sheet call it again for each case.
    void SetUp() override { CGeneralPage::ResetProcessState(); }
};

// Runs the sheet, lets `drive` act on it, then closes it with OK or Cancel.
int RunSheet(CMainSheet& sheet, std::function<void(QDialog&, QTabWidget&)> drive, bool ok) {
    // The hook holds `drive` and `ok` by reference. That works because DoModal runs the dialog to
    // its end inside this call, while both are still alive. Each call sets a new hook before it
    // shows the sheet.
    sheet.onShown = [&](QDialog& d, QTabWidget& tabs) {
        // An ASSERT that fails inside `drive` returns from that lambda alone, so the lines below
        // still close the dialog. The modal loop therefore ends and the test goes on after
        // RunSheet with the failure recorded.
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
    EXPECT_EQ(QDialog::Rejected, RunSheet(
                                     sheet, [](QDialog&, QTabWidget&) {}, false));
}

TEST_F(SheetTest, ScreenValuesChangeOnlyWhenItsPageWasShownAndConfirmed) {
    CMainSheet sheet;
    // This run confirms without ever turning to the Screen page, so the values checked next come
    // from the defaults and not from what its lists held.
    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet, [](QDialog&, QTabWidget&) {}, true));
    // Never opened, the page's values are the entries it shows preselected ("max 25 FPS", "60%").
    EXPECT_EQ(25, sheet.screen.frameRate);
    EXPECT_EQ(60, sheet.screen.maxCpuLoad);
    // Index and value are two fields for one choice. This checks that they agree through the
    // page's own tables, so a changed default in one of them shows up here.
    EXPECT_EQ(CScrPage::kFrameRates[sheet.screen.frameRateIndex], sheet.screen.frameRate);
    EXPECT_EQ(CScrPage::kCpuLoads[sheet.screen.cpuLoadIndex], sheet.screen.maxCpuLoad);

    ASSERT_EQ(QDialog::Rejected, RunSheet(
                                     sheet, [](QDialog&, QTabWidget& tabs) { tabs.setCurrentIndex(1); }, false));
    EXPECT_EQ(25, sheet.screen.frameRate); // Cancel: the Screen page's OK step does not run

    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet, [](QDialog&, QTabWidget& tabs) { tabs.setCurrentIndex(1); }, true));
    EXPECT_EQ(25, sheet.screen.frameRate); // "max 25 FPS" was preselected
    EXPECT_EQ(60, sheet.screen.maxCpuLoad);

    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet,
                                     [&](QDialog&, QTabWidget& tabs) {
                                         // Tab 1 is the Screen page. The tests here turn to it
                                         // before they ask for its lists, since whether the page
                                         // was shown decides whether OK takes its values.
                                         tabs.setCurrentIndex(1);
                                         sheet.screen.FrameRateList()->setCurrentIndex(2);
                                         sheet.screen.CpuLoadList()->setCurrentIndex(5);
                                     },
                                     true));
    // Entry 2 of the rate list stands for 4 frames per second and entry 5 of the load list for 100
    // percent. Both differ from the 25 and 60 of the earlier runs, so a page that kept its old
    // values fails here.
    EXPECT_EQ(4, sheet.screen.frameRate);
    EXPECT_EQ(100, sheet.screen.maxCpuLoad);

    // The two rates after the 25 of old, and a command line's choice of one of them.
    for (const auto& [entry, expected] : {std::pair{6, 30}, std::pair{7, 60}}) {
        const int index = entry, rate = expected; // a lambda cannot capture a structured binding in clang 14
        ASSERT_EQ(QDialog::Accepted, RunSheet(
                                         sheet,
                                         [&](QDialog&, QTabWidget& tabs) {
                                             tabs.setCurrentIndex(1);
                                             sheet.screen.FrameRateList()->setCurrentIndex(index);
                                         },
                                         true));
        EXPECT_EQ(rate, sheet.screen.frameRate);
    }
    // The loop's last round left entry 7 (60) chosen, so the 6 expected below can come from this
    // call alone and not from a leftover index. Select takes the rate itself, 30, and has to find
    // its entry.
    sheet.screen.Select(30, 100);
    EXPECT_EQ(6, sheet.screen.frameRateIndex);
}

TEST_F(SheetTest, MonitorListOffersAllMonitorsFirstThenEachMonitor) {
    CMainSheet sheet;
    // The fields are name, left, top, width and height, as the row texts below show. The second
    // monitor has four different numbers, so a row that swapped size and position would read
    // wrong.
    std::vector<MonitorArea> monitors = {{"LEFT", 0, 0, 1024, 768}, {"RIGHT", 1024, 100, 896, 600}};
    // The lister reads the local vector by reference, so the pop_back further down is seen at the
    // sheet's next showing without setting the lister again.
    sheet.screen.monitorLister = [&] { return monitors; };
    auto openScreen = [&](int choose) {
        return RunSheet(
            sheet,
            [&](QDialog&, QTabWidget& tabs) {
                tabs.setCurrentIndex(1);
                // A negative `choose` leaves the list as the page preselected it, which lets a run
                // confirm the page without making a choice.
                if (choose >= 0)
                    sheet.screen.MonitorList()->setCurrentIndex(choose);
            },
            true);
    };
    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet,
                                     [&](QDialog&, QTabWidget& tabs) {
                                         tabs.setCurrentIndex(1);
                                         QComboBox* list = sheet.screen.MonitorList();
                                         ASSERT_TRUE(list);
                                         // "All monitors" takes entry 0, so the monitor at
                                         // position i of the lister's result is entry i + 1:
                                         // "RIGHT", at position 1, is chosen below with index 2.
                                         ASSERT_EQ(3, list->count());
                                         EXPECT_EQ("All monitors", list->itemText(0));
                                         EXPECT_EQ("LEFT (1024 x 768 at 0,0)", list->itemText(1));
                                         EXPECT_EQ("RIGHT (896 x 600 at 1024,100)", list->itemText(2));
                                         EXPECT_EQ(0, list->currentIndex());
                                         list->setCurrentIndex(2);
                                     },
                                     true));
    EXPECT_EQ("RIGHT", sheet.screen.monitorName);

    // The next showing preselects it; "All monitors" gives the whole desktop again.
    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet,
                                     [&](QDialog&, QTabWidget& tabs) {
                                         tabs.setCurrentIndex(1);
                                         EXPECT_EQ(2, sheet.screen.MonitorList()->currentIndex());
                                     },
                                     true));
    EXPECT_EQ("RIGHT", sheet.screen.monitorName);
    ASSERT_EQ(QDialog::Accepted, openScreen(0));
    // An empty name is how the page says "the whole desktop"; a chosen monitor is kept by its name
    // and not by its place in the list.
    EXPECT_EQ("", sheet.screen.monitorName);

    // A monitor that has gone is not offered, and confirming then presents all monitors.
    ASSERT_EQ(QDialog::Accepted, openScreen(2));
    // This removes "RIGHT", which the line above has just chosen. The next run passes -1, so what
    // it confirms is the page's own fallback for a name it can no longer find.
    monitors.pop_back();
    ASSERT_EQ(QDialog::Accepted, openScreen(-1));
    EXPECT_EQ("", sheet.screen.monitorName);
    // Without a lister only "All monitors" is there; a command-line choice survives a sheet never opened.
    sheet.screen.monitorLister = nullptr;
    // The name is set directly, as a command line would set it, while no lister could offer it. OK
    // without opening the page must leave it alone, since that page's step does not run.
    sheet.screen.monitorName = "LEFT";
    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet, [](QDialog&, QTabWidget&) {}, true));
    EXPECT_EQ("LEFT", sheet.screen.monitorName);
    // This time the page is opened and its one entry does not match "LEFT". Confirming would give
    // up the name, as it did for the monitor that had gone; Cancel must keep it.
    ASSERT_EQ(QDialog::Rejected, RunSheet(
                                     sheet,
                                     [&](QDialog&, QTabWidget& tabs) {
                                         tabs.setCurrentIndex(1);
                                         EXPECT_EQ(1, sheet.screen.MonitorList()->count());
                                     },
                                     false));
    EXPECT_EQ("LEFT", sheet.screen.monitorName); // Cancel changes nothing
}

TEST_F(SheetTest, PagesComeInTheirOrderAndPasswordBoxStartsDisabled) {
    CMainSheet sheet;
    // This ticks the box from the start, so the test can show that a ticked box and an enabled
    // password field are separate things: the field stays disabled until the user works the box.
    sheet.general.needPassword = 1;
    RunSheet(
        sheet,
        [&](QDialog& d, QTabWidget& tabs) {
            EXPECT_EQ("Orvane - Client", d.windowTitle());
            ASSERT_EQ(3, tabs.count());
            EXPECT_EQ("General", tabs.tabText(0));
            EXPECT_EQ("Screen", tabs.tabText(1));
            EXPECT_EQ("Audio", tabs.tabText(2));
            EXPECT_TRUE(sheet.general.NeedPasswordBox()->isChecked());
            EXPECT_FALSE(sheet.general.PasswordBox()->isEnabled());
            // click() acts as the user's click does, signals included. Two clicks take the box
            // from ticked to unticked and back, so it ends as it began and the enabled field is
            // the one difference left.
            sheet.general.NeedPasswordBox()->click(); // unchecks
            sheet.general.NeedPasswordBox()->click(); // checks again: the box is enabled
            EXPECT_TRUE(sheet.general.PasswordBox()->isEnabled());
        },
        true);
}

TEST_F(SheetTest, EmbeddedListFillsOnceAndPreselectsTheFirstEntry) {
    CMainSheet sheet;
    sheet.general.SetEmbeddedEntries({"10.0.0.5", "proj2"});
    RunSheet(
        sheet,
        [&](QDialog&, QTabWidget&) {
            // The test calls the page's timer step itself, so the list is known to be filled when
            // the next lines look at it, with no waiting for a timer.
            sheet.general.TimerStep();
            EXPECT_EQ(2, sheet.general.AddressBox()->count());
            EXPECT_EQ("10.0.0.5", sheet.general.AddressBox()->currentText().toStdString());
        },
        false);
    // The sheet was cancelled, yet the address stays. Unlike the Screen page's values, it does not
    // wait for OK, and the second showing below starts from it although its list is empty.
    EXPECT_EQ("10.0.0.5", sheet.general.serverAddress);
    RunSheet(
        sheet,
        [&](QDialog&, QTabWidget&) {
            sheet.general.TimerStep();
            EXPECT_EQ(0, sheet.general.AddressBox()->count()); // later showings keep an empty list
            EXPECT_EQ("10.0.0.5", sheet.general.AddressBox()->currentText().toStdString());
        },
        false);
}

// A UDP socket on loopback that answers each query with a fixed reply and counts the queries.
class FakeResponder {
public:
    // With `atPort` 0 the system picks a free port and getsockname reads it back into `port`. A
    // given port lets a second responder sit at another loopback address on the same port, which a
    // test with two stations needs because the page has one discovery port for whatever address it
    // asks.
    explicit FakeResponder(const discovery::DiscoveryReply& reply, const char* address = "127.0.0.1", int atPort = 0)
        : m_reply(discovery::EncodeReply(reply)) {
        // Serve reads until nothing is left, and it is called from the same thread that runs the
        // sheet. A blocking socket would stop that thread at the first empty read.
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(atPort));
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~FakeResponder() {
        close(m_fd);
        if (m_otherFd >= 0)
            close(m_otherFd);
    }
    // The reply goes out `size` bytes long, from another local address when given, after `delayMs`.
    void AnswerWith(size_t size, const char* fromAddress = nullptr, int delayMs = 0) {
        // A plain reply is cut or padded with zeros to this size just before it is sent, so
        // kReplySize - 1 loses the last byte and kReplySize + 1 gains a zero one.
        m_size = size;
        m_delayMs = delayMs;
        if (fromAddress) {
            // The second socket is used for sending only; queries still arrive at the first. No
            // port is set, so the system picks one, and the reply differs from the asked station
            // in its port as well as its address.
            m_otherFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, fromAddress, &a.sin_addr);
            bind(m_otherFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    // Answers as a station of this system: the extended reply, echoing the query's token (or, as a forger who did
    // not see the query, another one), with this key hash or none.
    enum class Token { Echoed, Wrong };
    // An empty `key` makes a station without one, which still echoes the token. Once this was
    // called, the size given to AnswerWith has no effect, because Serve replaces the whole reply
    // with the extended one.
    void AnswerExtended(std::optional<KeyHash> key, Token token = Token::Echoed) {
        m_extended = true;
        m_key = key;
        m_token = token;
    }
    // One turn of the responder: it takes in the queries waiting now, then sends at most one reply
    // if one is due. It does not wait, so a delayed reply goes out in a later call and the caller
    // has to keep calling.
    void Serve() {
        uint8_t buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = 0;
        // Queries read in one call are each counted, but the reply goes to the last asker alone,
        // and the delay is measured anew from that last query.
        while ((n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
            ++queries;
            m_asker = from;
            m_due.start();
            m_pending = true;
            // A query that carries a token leaves it in m_asked, which the extended reply echoes
            // further down. Queries without one are still counted in `queries` and answered, so
            // the two counters can differ.
            extendedQueries += discovery::ParseExtendedQuery(buf, size_t(n), &m_asked) ? 1 : 0;
        }
        // With no delay this holds in the same call that read the query. With 2300 ms the calls in
        // between pass by here, and m_pending keeps the reply waiting. Clearing the flag first
        // makes it one reply per batch of queries.
        if (m_pending && m_due.elapsed() >= m_delayMs) {
            m_pending = false;
            std::vector<uint8_t> bytes(m_reply.begin(), m_reply.end());
            bytes.resize(m_size, 0);
            if (m_extended) {
                discovery::Token token = m_asked;
                // Flipping one bit of the query's own token gives a value sure to differ from it,
                // whatever it was: a first byte of 0x41 becomes 0x40. A fixed wrong token could by
                // chance be the right one.
                if (m_token == Token::Wrong)
                    token[0] ^= 1;
                const auto extended = discovery::EncodeExtendedReply(m_reply, token, m_key ? &*m_key : nullptr);
                bytes.assign(extended.begin(), extended.end());
            }
            sendto(m_otherFd >= 0 ? m_otherFd : m_fd, bytes.data(), bytes.size(), 0,
                   reinterpret_cast<sockaddr*>(&m_asker), sizeof m_asker);
        }
    }
    int port = 0;
    int queries = 0;
    int extendedQueries = 0;

private:
    bool m_extended = false;
    std::optional<KeyHash> m_key;
    Token m_token = Token::Echoed;
    discovery::Token m_asked{};
    int m_fd = -1;
    // Stays -1 unless the reply is to come from another address; then it is the socket to send
    // from, and the destructor closes it too.
    int m_otherFd = -1;
    discovery::ReplyBytes m_reply;
    size_t m_size = discovery::kReplySize;
    int m_delayMs = 0;
    bool m_pending = false;
    sockaddr_in m_asker{};
    QElapsedTimer m_due;
};

// Processes events until `done` holds or the time passes (two seconds unless told).
template <typename F> bool SpinUntil(F done, FakeResponder& r, int timeoutMs = 2000) {
    // The responder is served in turn with the event loop on this one thread, so it needs neither
    // a thread nor a lock. This runs inside the sheet's own modal loop, called from RunSheet's
    // `drive`, and the events processed here are what let the page read its reply.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        r.Serve();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a condition that came true in the last turn counts even
    // if the time ran out in the same moment.
    return done();
}

TEST_F(SheetTest, DiscoveryReplyFillsTheInfoBoxAndTheNeedPasswordBox) {
    const discovery::DiscoveryReply reply{
        .width = 1024, .height = 768, .busy = 0, .needPassword = 1, .description = "Room 101"};
    FakeResponder responder(reply);
    CMainSheet sheet;
    // The page asks the test's responder at the port the system picked, so the test needs no fixed
    // port free on the machine.
    sheet.general.discoveryPort = responder.port;
    sheet.general.serverAddress = "127.0.0.1";
    RunSheet(
        sheet,
        [&](QDialog&, QTabWidget&) {
            // This step reads the address and sends the query. The reply can arrive only once
            // events are processed, so the text must still be "Unknown status" on the next line.
            sheet.general.TimerStep();
            EXPECT_EQ("Unknown status", sheet.general.serverInfo);
            ASSERT_TRUE(SpinUntil([&] { return sheet.general.serverInfo != "Unknown status"; }, responder));
            EXPECT_EQ("Server: 127.0.0.1\r\nScreen: 1024x768\r\nStatus: Free\r\nDescription:\r\nRoom 101",
                      sheet.general.serverInfo);
            EXPECT_TRUE(sheet.general.NeedPasswordBox()->isChecked());
            EXPECT_TRUE(sheet.general.PasswordBox()->isEnabled());
            // The same address is not asked again; a changed one is.
            sheet.general.TimerStep();
            // "localhost" reaches the same responder, but as text it is another address, and a
            // changed address is what makes the page ask again.
            sheet.general.AddressBox()->setEditText("localhost");
            sheet.general.TimerStep();
            SpinUntil([&] { return responder.queries >= 2; }, responder);
        },
        false);
    // Three timer steps ran: the first asked, the second met an unchanged address and sent
    // nothing, the third asked for "localhost". An exact count also catches a page that asks at
    // every step.
    EXPECT_EQ(2, responder.queries);
}

TEST_F(SheetTest, OnlyABelievableReplyFromTheAddressAskedAndInTimeIsShown) {
    discovery::DiscoveryReply good;
    good.width = 1920;
    good.height = 1080;
    good.needPassword = 1;
    good.description = "Hall";
    discovery::DiscoveryReply huge = good;
    // The smallest 32-bit value is a sharp edge for a range check: it is negative, and negating it
    // in the same type overflows.
    huge.width = huge.height = INT32_MIN;
    discovery::DiscoveryReply oddPassword = good;
    oddPassword.needPassword = 7;
    struct Case {
        const char* what;
        discovery::DiscoveryReply reply;
        size_t size;
        const char* from;
        int delayMs;
        bool shown;
    } cases[] = {
        {"from the address asked", good, discovery::kReplySize, nullptr, 0, true},
        {"from another address", good, discovery::kReplySize, "127.0.0.4", 0, false},
        {"a screen no station has", huge, discovery::kReplySize, nullptr, 0, false},
        {"a need-password value that is neither 0 nor 1", oddPassword, discovery::kReplySize, nullptr, 0, false},
        {"one byte short", good, discovery::kReplySize - 1, nullptr, 0, false},
        {"one byte long", good, discovery::kReplySize + 1, nullptr, 0, false},
        {"later than 2 s after the query", good, discovery::kReplySize, nullptr, 2300, false},
    };
    for (const auto& c : cases) {
        CGeneralPage::ResetProcessState();
        FakeResponder responder(c.reply);
        responder.AnswerWith(c.size, c.from, c.delayMs);
        CMainSheet sheet;
        sheet.general.discoveryPort = responder.port;
        sheet.general.serverAddress = "127.0.0.1";
        RunSheet(
            sheet,
            [&](QDialog&, QTabWidget&) {
                sheet.general.TimerStep();
                // The wait reaches past the reply's delay, so the late case runs 2300 + 400 = 2700
                // ms: the reply has really arrived when the test says it was not shown. Without a
                // delay, 400 ms is the whole time a refused reply gets to show itself.
                const bool changed =
                    SpinUntil([&] { return sheet.general.serverInfo != "Unknown status"; }, responder, c.delayMs + 400);
                EXPECT_EQ(c.shown, changed) << c.what;
                // A refused reply must leave no trace at all. The replies say a password is needed
                // or give an odd value for it, so a page that ticked the box before checking the
                // rest would fail here.
                EXPECT_EQ(c.shown, sheet.general.NeedPasswordBox()->isChecked()) << c.what;
                EXPECT_EQ(c.shown ? "Hall" : "", sheet.general.serverDescription) << c.what;
                if (c.shown) {
                    EXPECT_EQ("Server: 127.0.0.1\r\nScreen: 1920x1080\r\nStatus: Free\r\nDescription:\r\nHall",
                              sheet.general.serverInfo);
                }
            },
            false);
        // A refused reply does not make the page ask the same address again, not even in the case
        // that waits longest.
        EXPECT_EQ(1, responder.queries) << c.what;
    }
}

// "Find" itself broadcasts, so it runs only in a network namespace of a test's own; here the page is handed what
// a search found, as the search hands it over.
TEST_F(SheetTest, AFoundStationIsConnectedToByItsAddressHoweverItCameToBeShown) {
    discovery::DiscoveryReply first;
    first.width = 1920;
    first.height = 1080;
    first.description = "Room 101";
    FakeResponder one(first, "127.0.0.1");
    discovery::DiscoveryReply second = first;
    second.description = "Room 102";
    second.busy = 1;
    FakeResponder two(second, "127.0.0.2", one.port);
    // A socket whose bind failed has no port, and getsockname then gives 0. Stopping here shows
    // that the second loopback address could not be used, which is plainer than a later timeout.
    ASSERT_GT(two.port, 0);
    // A new list for each case, as a search would hand it over. Both stations are new and have
    // echoed the token, so neither ranks before the other by identity and they keep the order in
    // which they were found.
    auto found = [&] {
        std::vector<StationFinder::Found> stations(2);
        stations[0].address = "127.0.0.1";
        stations[0].reply = first;
        stations[1].address = "127.0.0.2";
        stations[1].reply = second;
        for (auto& s : stations) {
            s.echoed = true;
            s.key = KeyHash{1};
            s.identity = StationFinder::Identity::New;
        }
        return stations;
    };
    enum class Way { FirstFound, ArrowKey, Clicked, TypedOver };
    struct Case {
        Way way;
        const char* address;
        // Null where no responder sits at the address: the case then checks the address alone and
        // does not wait for a reply that cannot come.
        const char* status;
    } cases[] = {
        {Way::FirstFound, "127.0.0.1", "Free"},
        {Way::ArrowKey, "127.0.0.2", "Busy"},
        {Way::Clicked, "127.0.0.2", "Busy"},
        {Way::TypedOver, "127.0.0.9", nullptr},
    };
    for (const auto& c : cases) {
        CGeneralPage::ResetProcessState();
        CMainSheet sheet;
        sheet.general.discoveryPort = one.port;
        ASSERT_EQ(QDialog::Accepted,
                  RunSheet(
                      sheet,
                      [&](QDialog&, QTabWidget&) {
                          QComboBox* box = sheet.general.AddressBox();
                          sheet.general.ShowFoundStations(found());
                          ASSERT_EQ(2, box->count());
                          // The rows describe the stations; the box shows only the first one's address.
                          EXPECT_EQ("127.0.0.1  Room 101  1920x1080  Free  new identity",
                                    box->itemText(0).toStdString());
                          EXPECT_EQ("127.0.0.1", box->currentText().toStdString());
                          EXPECT_EQ(0, box->lineEdit()->cursorPosition());
                          switch (c.way) {
                          case Way::FirstFound:
                              box->hidePopup(); // closed without a click
                              break;
                          case Way::ArrowKey: {
                              // The list is closed first so that the key goes to the box itself.
                              // sendEvent delivers it before returning, so the new row can be
                              // checked at once.
                              box->hidePopup();
                              QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                              QApplication::sendEvent(box, &down);
                              // The key moves to the second row (Qt takes it for a choice and shows just the address).
                              EXPECT_EQ(1, box->currentIndex());
                              break;
                          }
                          case Way::Clicked:
                              box->setCurrentIndex(1);
                              // Qt sends `activated` for a user's choice and not for
                              // setCurrentIndex, so the signal is sent by hand to make the two
                              // lines together act as a click.
                              emit box->activated(1);
                              box->hidePopup();
                              break;
                          case Way::TypedOver:
                              box->hidePopup();
                              // This changes the text while the first row remains the current one.
                              // The address must therefore be taken from the text; a page that
                              // went by the row would connect to 127.0.0.1.
                              box->setEditText("127.0.0.9");
                              break;
                          }
                          EXPECT_EQ(c.address, box->currentText().toStdString()) << "only the address shows";
                          // Setting the text leaves the cursor at its end, so this check applies
                          // to the three ways where the page itself put the address in the box.
                          if (c.way != Way::TypedOver) {
                              EXPECT_EQ(0, box->lineEdit()->cursorPosition()) << "from its start";
                          }
                          sheet.general.TimerStep();
                          EXPECT_EQ(c.address, sheet.general.serverAddress);
                          if (c.status) {
                              FakeResponder& asked = std::string(c.address) == "127.0.0.1" ? one : two;
                              ASSERT_TRUE(SpinUntil(
                                  [&] {
                                      // Both responders are served whichever was asked, so a query
                                      // sent to the wrong station would be answered too, and the
                                      // text compared below would then name the wrong room or
                                      // status.
                                      two.Serve();
                                      one.Serve();
                                      return sheet.general.serverInfo != "Unknown status";
                                  },
                                  asked));
                              EXPECT_EQ(std::string("Server: ") + c.address +
                                            "\r\nScreen: 1920x1080\r\nStatus: " + c.status + "\r\nDescription:\r\n" +
                                            (std::string(c.address) == "127.0.0.1" ? "Room 101" : "Room 102") +
                                            "\r\nThe station needs no password.",
                                        sheet.general.serverInfo);
                          }
                      },
                      true));
        EXPECT_EQ(c.address, sheet.general.serverAddress); // what OK hands to the connection
    }
}

// Whatever a reply says, the password choice the user made stays: a reply may tick "Need Password" for someone who
// has not chosen, never untick it; an extended reply that does not echo the query's token (a forger who did not
// see the query, sending from the address asked) is not shown at all.
TEST_F(SheetTest, NoReplyChangesThePasswordChoiceAndOnlyTheEchoedTokenCounts) {
    // Untouched and Unticked look the same on screen, both without a tick. They differ in that the
    // user clicked in one of them, and that must decide whether a reply may still tick the box.
    enum class User { Untouched, Ticked, Unticked };
    struct Case {
        const char* what;
        User user;
        bool extended;
        FakeResponder::Token token;
        int stationNeeds;
        bool shown;
        bool ticked;
    } cases[] = {
        {"older reply, needs one, untouched box", User::Untouched, false, FakeResponder::Token::Echoed, 1, true, true},
        {"echoed reply, needs one, untouched box", User::Untouched, true, FakeResponder::Token::Echoed, 1, true, true},
        {"echoed reply, needs none, ticked box", User::Ticked, true, FakeResponder::Token::Echoed, 0, true, true},
        {"older reply, needs none, ticked box", User::Ticked, false, FakeResponder::Token::Echoed, 0, true, true},
        {"echoed reply, needs one, user unticked", User::Unticked, true, FakeResponder::Token::Echoed, 1, true, false},
        {"wrong token, needs none, ticked box", User::Ticked, true, FakeResponder::Token::Wrong, 0, false, true},
        {"wrong token, needs one, untouched box", User::Untouched, true, FakeResponder::Token::Wrong, 1, false, false},
    };
    for (const auto& c : cases) {
        CGeneralPage::ResetProcessState();
        discovery::DiscoveryReply reply{
            .width = 1280, .height = 720, .busy = 0, .needPassword = c.stationNeeds, .description = "Lab"};
        FakeResponder responder(reply);
        if (c.extended)
            responder.AnswerExtended(KeyHash{7}, c.token);
        CMainSheet sheet;
        sheet.general.discoveryPort = responder.port;
        sheet.general.serverAddress = "127.0.0.1";
        // An empty folder of this case's own: the offered key is then an unpinned one, and the
        // test does not touch pins kept elsewhere on the machine.
        TempDir pins;
        sheet.general.SetPinsFolder(pins.path());
        RunSheet(
            sheet,
            [&](QDialog&, QTabWidget&) {
                QCheckBox* need = sheet.general.NeedPasswordBox();
                if (c.user != User::Untouched)
                    need->click(); // ticks
                if (c.user == User::Unticked)
                    need->click(); // and unticks again: a choice made
                // The query goes out after the clicks, so the reply always meets a choice already
                // made.
                sheet.general.TimerStep();
                const bool changed = SpinUntil([&] { return sheet.general.serverInfo != "Unknown status"; }, responder,
                                               c.shown ? 2000 : 600);
                EXPECT_EQ(c.shown, changed) << c.what;
                // This holds for the older replies too: the page sends the same kind of query to
                // each station, and the station's answer decides which form comes back.
                EXPECT_EQ(1, responder.extendedQueries) << c.what << ": the query carries a token";
                EXPECT_EQ(c.ticked, need->isChecked()) << c.what;
                EXPECT_EQ(c.ticked, sheet.general.PasswordBox()->isEnabled()) << c.what;
                // The text may say that no password is needed while the box stays ticked: the
                // reply informs the user and leaves the choice alone. A reply with the wrong token
                // must not even bring up the sentence.
                const bool saysNone = sheet.general.serverInfo.find("needs no password") != std::string::npos;
                EXPECT_EQ(c.shown && c.stationNeeds == 0, saysNone) << c.what;
            },
            false);
    }
}

// The info box names the station's key and how it compares with the pin of the address asked.
TEST_F(SheetTest, TheInfoBoxSaysWhetherTheStationsIdentityIsNewAsPinnedOrDiffers) {
    // The two hashes differ in their first byte, so their fingerprints can be told apart in the
    // text.
    const KeyHash key{0x11, 0x22, 0x33};
    const KeyHash other{0x44};
    struct Case {
        const char* what;
        std::optional<KeyHash> offered;
        std::optional<KeyHash> pinned;
        const char* says;
    } cases[] = {
        {"never pinned", key, std::nullopt, " (new: compare it with the station's)"},
        {"pinned to it", key, key, " (as pinned)"},
        {"pinned to another", key, other, " DIFFERS from the pinned "},
        {"a station without a key", std::nullopt, key, "Identity: none"},
    };
    for (const auto& c : cases) {
        CGeneralPage::ResetProcessState();
        discovery::DiscoveryReply reply{.width = 800, .height = 600, .busy = 0, .needPassword = 1, .description = ""};
        FakeResponder responder(reply);
        responder.AnswerExtended(c.offered);
        TempDir pinsFolder;
        if (c.pinned) {
            // The pin is filed under the address with port 9779, whatever port the responder got
            // for discovery. The page has to look it up under that same name, or the pinned cases
            // would read as new.
            ASSERT_TRUE(StationPins(pinsFolder.path()).Pin("127.0.0.1:9779", *c.pinned));
        }
        CMainSheet sheet;
        sheet.general.discoveryPort = responder.port;
        sheet.general.serverAddress = "127.0.0.1";
        sheet.general.SetPinsFolder(pinsFolder.path());
        RunSheet(
            sheet,
            [&](QDialog&, QTabWidget&) {
                sheet.general.TimerStep();
                ASSERT_TRUE(SpinUntil([&] { return sheet.general.serverInfo != "Unknown status"; }, responder))
                    << c.what;
                const std::string& info = sheet.general.serverInfo;
                EXPECT_NE(std::string::npos, info.find(c.says)) << c.what << ": " << info;
                if (c.offered) {
                    EXPECT_NE(std::string::npos, info.find("Identity: " + KeyFingerprintText(*c.offered))) << c.what;
                }
                // When the keys differ the box has to show both fingerprints, since a user who
                // sees just one of them has nothing to compare it with.
                if (c.pinned && c.offered && *c.pinned != *c.offered) {
                    EXPECT_NE(std::string::npos, info.find(KeyFingerprintText(*c.pinned))) << c.what;
                }
            },
            false);
    }
}

// A search's rows: the station as pinned first, then a new one, then one whose key differs, and an older station's
// reply (which anyone could have sent) last, each marked; neither of the last two becomes the chosen row by itself,
// so a rogue that answers faster than the pinned station is not chosen for the user.
TEST_F(SheetTest, FoundRowsAreOrderedByIdentityAndOnlyATrustedOrNewOneIsChosen) {
    // The stations share size, status and password setting, so the order of the rows can come only
    // from `echoed` and `identity`, which the cases vary.
    auto found = [](const char* address, bool echoed, StationFinder::Identity identity, const char* description) {
        StationFinder::Found f;
        f.address = address;
        f.reply = discovery::DiscoveryReply{
            .width = 1920, .height = 1080, .busy = 0, .needPassword = 0, .description = description};
        f.echoed = echoed;
        f.identity = identity;
        return f;
    };
    using Identity = StationFinder::Identity;
    struct Case {
        const char* what;
        std::vector<StationFinder::Found> stations;
        std::vector<std::string> order; // the rows' addresses
        const char* shown;              // what the box shows afterwards ("10.0.0.50" was typed)
    } cases[] = {
        {"an unchecked reply alone",
         {found("10.0.0.9", false, Identity::NotChecked, "Moved")},
         {"10.0.0.9"},
         "10.0.0.50"},
        {"a key that differs alone", {found("10.0.0.2", true, Identity::Differs, "Hall")}, {"10.0.0.2"}, "10.0.0.50"},
        {"a rogue answering first, the pinned station after it",
         {found("10.0.0.7", true, Identity::New, "Rogue"), found("10.0.0.3", true, Identity::AsPinned, "Lab")},
         {"10.0.0.3", "10.0.0.7"},
         "10.0.0.3"},
        {"every kind",
         {found("10.0.0.9", false, Identity::NotChecked, "Old"), found("10.0.0.2", true, Identity::Differs, "Hall"),
          found("10.0.0.5", true, Identity::NoKey, "Plain"), found("10.0.0.7", true, Identity::New, "Rogue")},
         {"10.0.0.7", "10.0.0.5", "10.0.0.2", "10.0.0.9"},
         "10.0.0.7"},
    };
    for (const auto& c : cases) {
        CGeneralPage::ResetProcessState();
        CMainSheet sheet;
        RunSheet(
            sheet,
            [&](QDialog&, QTabWidget&) {
                QComboBox* box = sheet.general.AddressBox();
                // An address typed beforehand makes the choice visible: if it still stands after
                // the search, no row was chosen. With an empty box, "nothing chosen" and "a blank
                // row chosen" would look alike.
                box->setEditText("10.0.0.50");
                sheet.general.ShowFoundStations(c.stations);
                box->hidePopup();
                ASSERT_EQ(int(c.order.size()), box->count()) << c.what;
                // Each row carries the bare address as its data, while its text is the full
                // description. Comparing the data checks the order without depending on how the
                // rows are worded.
                for (size_t i = 0; i < c.order.size(); ++i)
                    EXPECT_EQ(c.order[i], box->itemData(int(i)).toString().toStdString()) << c.what << " row " << i;
                EXPECT_EQ(c.shown, box->currentText().toStdString()) << c.what;
                // Reads the page the way a showing does, to check that the address to be connected
                // to is the one shown. For the pinned station that answered second, both are
                // 10.0.0.3.
                sheet.general.ReadControls();
                EXPECT_EQ(c.shown, sheet.general.serverAddress) << c.what;
            },
            false);
    }
    // The marks, as the rows read.
    EXPECT_EQ("10.0.0.9  Moved  1920x1080  Free  (older station, not checked)",
              StationFinder::Describe(found("10.0.0.9", false, Identity::NotChecked, "Moved")));
    EXPECT_EQ("10.0.0.2  Hall  1920x1080  Free  IDENTITY DIFFERS",
              StationFinder::Describe(found("10.0.0.2", true, Identity::Differs, "Hall")));
    // A station as pinned carries no mark: only what the user should look at twice, or has not
    // seen before, is pointed out in the row.
    EXPECT_EQ("10.0.0.3  Lab  1920x1080  Free",
              StationFinder::Describe(found("10.0.0.3", true, Identity::AsPinned, "Lab")));
}

TEST_F(SheetTest, ARefusedPasswordIsTypedAgainInTheFocusedSelectedPasswordField) {
    CMainSheet sheet;
    sheet.general.serverAddress = "127.0.0.1";
    sheet.general.password = "wrong";
    sheet.general.FocusPasswordAtNextShowing();
    ASSERT_EQ(QDialog::Accepted, RunSheet(
                                     sheet,
                                     [&](QDialog& d, QTabWidget&) {
                                         // Lets the dialog finish showing, so that the focus and
                                         // the selection are in place before they are checked.
                                         QApplication::processEvents();
                                         QLineEdit* field = sheet.general.PasswordBox();
                                         EXPECT_TRUE(sheet.general.NeedPasswordBox()->isChecked());
                                         EXPECT_TRUE(field->isEnabled());
                                         EXPECT_EQ(field, d.focusWidget());
                                         EXPECT_EQ("wrong", field->selectedText().toStdString());
                                         // insert() replaces the selected text as typing does. Had
                                         // the old password not been selected, the result would
                                         // hold both words and the check after the sheet would
                                         // fail.
                                         field->insert("right"); // typing replaces the selection
                                     },
                                     true));
    EXPECT_EQ("right", sheet.general.password);
    // The test never set needPassword; asking for the password again ticked the box, and OK
    // carried that over.
    EXPECT_EQ(1, sheet.general.needPassword);
    // Only that showing: the next one starts as usual.
    RunSheet(
        sheet, [&](QDialog&, QTabWidget&) { EXPECT_FALSE(sheet.general.PasswordBox()->isEnabled()); }, false);
}

// Asks and turns the event loop until the answer comes; -2 when none came. `ticks` counts what a 10 ms timer of
// the main thread did meanwhile.
int AskAndWait(StationBusyQuery& query, const std::string& address, int port, int timeoutMs, int* ticks = nullptr) {
    // -2 lies outside the answers the query gives (1 busy, 0 free, -1 nothing learned), so "no
    // answer yet" cannot be mistaken for one of them.
    int answer = -2;
    int counted = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++counted; });
    timer.start();
    query.Ask(
        address, port, [&](int busy) { answer = busy; }, timeoutMs);
    // The answer has to come from the event loop, after Ask returned. A caller may still be in the
    // middle of its own step when it asks, and an answer from inside Ask would run its code there.
    EXPECT_EQ(-2, answer) << "answered inside Ask";
    // The extra five seconds are for a slow machine. If no answer comes even then, -2 is returned
    // and the caller's comparison fails, so the test does not hang.
    testsupport::PumpUntil([&] { return answer != -2; }, timeoutMs + 5000);
    if (ticks)
        *ticks = counted;
    return answer;
}

// The question asked when a station closed a new connection at once: is it full? Answered by a responder thread.
TEST_F(SheetTest, TheBusyQuestionBelievesOnlyTheStationAsked) {
    discovery::DiscoveryReply busy;
    busy.width = 1920;
    busy.height = 1080;
    // The reply's busy field may be more than 1; the answer expected below is still a plain 1, so
    // 4 here checks that the number is turned into a yes.
    busy.busy = 4;
    discovery::DiscoveryReply free = busy;
    free.busy = 0;
    discovery::DiscoveryReply odd = busy;
    odd.width = -5;
    struct Case {
        const char* what;
        discovery::DiscoveryReply reply;
        const char* from;
        size_t size;
        const char* asked;
        int expected;
    } cases[] = {
        {"busy", busy, nullptr, discovery::kReplySize, "127.0.0.1", 1},
        {"free", free, nullptr, discovery::kReplySize, "127.0.0.1", 0},
        {"busy, asked by name", busy, nullptr, discovery::kReplySize, "localhost", 1},
        {"from another address", busy, "127.0.0.4", discovery::kReplySize, "127.0.0.1", -1},
        {"an unbelievable screen", odd, nullptr, discovery::kReplySize, "127.0.0.1", -1},
        {"short", busy, nullptr, 100, "127.0.0.1", -1},
    };
    StationBusyQuery query;
    for (const auto& c : cases) {
        FakeResponder responder(c.reply);
        responder.AnswerWith(c.size, c.from);
        std::atomic<bool> stop{false};
        // AskAndWait turns the Qt loop but does not serve the responder, so a thread does. The
        // responder is set up before the thread starts and destroyed after the join, so the two
        // threads do not use it at the same time.
        std::thread serve([&] {
            while (!stop) {
                responder.Serve();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // An EXPECT and not an ASSERT: returning here would destroy a thread that was not joined,
        // which ends the whole program. The cases that expect -1 wait out the full 500 ms.
        EXPECT_EQ(c.expected, AskAndWait(query, c.asked, responder.port, 500)) << c.what;
        stop = true;
        serve.join();
    }
    // One query object served every case, those that ran out of time included, so 0 shows that a
    // finished question is taken off its books however it ended.
    EXPECT_EQ(0, query.Waiting());
    // Nobody at the port: the refusal ends the wait at once; a name that does not resolve asks nothing.
    QElapsedTimer t;
    t.start();
    // On loopback a datagram to a port without a socket is refused at once. The limit is 5000 ms,
    // so an answer within 4000 ms shows that the refusal ended the wait and not the timeout.
    EXPECT_EQ(-1, AskAndWait(query, "127.0.0.1", testsupport::FreeUdpPort(), 5000));
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_EQ(-1, AskAndWait(query, "", 7025, 100));
}

// A port that takes the question and never answers: the main thread's timers keep running for the whole wait, and
// the answer is "nothing" once the second is over. A question still waiting when the asker goes is never answered.
TEST_F(SheetTest, TheBusyQuestionWaitsWithoutHoldingUpTheMainThread) {
    // This socket is bound but not read during the wait. The system accepts the question for it,
    // so no refusal comes back and the timeout is what ends the wait.
    const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    StationBusyQuery query;
    int ticks = 0;
    EXPECT_EQ(-1, AskAndWait(query, "127.0.0.1", port, StationBusyQuery::kTimeoutMs, &ticks));
    // A free main thread would tick about a hundred times in a second at 10 ms. Asking for 10
    // leaves room for a loaded machine, while a wait that blocked the thread would give next to
    // none.
    EXPECT_GE(ticks, 10) << "the main thread's timer stood still while the question waited";
    uint8_t asked = 0;
    // The question still lies in the socket's queue. The one-byte buffer takes its first byte and
    // drops the rest, so 1 is returned for a datagram of any length above zero. MSG_DONTWAIT keeps
    // the test from hanging if nothing was sent.
    EXPECT_EQ(1, recv(silent, &asked, 1, MSG_DONTWAIT));
    EXPECT_EQ('Q', asked);
    bool answered = false;
    {
        // The inner block destroys this query while its question is still waiting. `answered`
        // lives outside the block, so a callback that came after all would be seen by the check
        // below.
        StationBusyQuery going;
        going.Ask("127.0.0.1", port, [&](int) { answered = true; });
        EXPECT_EQ(1, going.Waiting());
    }
    // Turning the loop gives anything the destroyed query left behind, such as a queued call, the
    // chance to run before the check.
    testsupport::PumpFor(50);
    EXPECT_FALSE(answered);
    close(silent);
}

} // namespace
