// The projection window's display tick, window menu, selection and end, on the offscreen Qt platform with plain
// frame images standing in for decoded channels.
#include "common/image/CTPImage.h"
#include "station/ChannelPictures.h"
#include "station/ProjectionWindow.h"
#include "station/StationTray.h"

#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/QtTestApp.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace {

// One made-up presenter. Its pictures, label and label name are handed to the window by address in
// Picture(), so an entry must stay where it is in memory for as long as the window may draw from
// it.
struct FakeChannel {
    ChannelPictures pictures;
    CTPImage label;
    std::string labelName;
    // False means closed but still listed: such a channel cannot stay selected or be selected, and
    // the question asked before ending does not count it.
    bool connected = true;
    std::string name; // what the channel list names it: its host name or, until the lookup answers, its address
    std::string sign; // "Paused", "Connection lost" or none
};

// The channel list the window is given in place of live connections. A slot is a position in the
// deque, so slots shift when an earlier channel leaves. Requests from the window are mostly just
// written down for the tests to read; Admit and ChooseSound also change what the fake answers
// afterwards.
class FakeChannels : public ProjectionChannels {
public:
    // Lists a channel that already has one published picture, so there is something to compose
    // straight away. The returned reference stays valid when more channels are added, because a
    // deque does not move its elements when it grows at the back; tests use it to set `connected`.
    FakeChannel& add(const std::string& name, QRgb colour = qRgb(50, 60, 70)) {
        FakeChannel& c = channels.emplace_back();
        c.name = name;
        c.pictures.Prepare();
        CTPImage& frame = c.pictures.Back();
        EXPECT_EQ(0u, frame.Create(320, 200));
        // CPixel is filled blue first, then green, then red: the default colour qRgb(50, 60, 70)
        // becomes {70, 60, 50, 0}.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                frame.PutPixel(x, y, CPixel{uint8_t(qBlue(colour)), uint8_t(qGreen(colour)), uint8_t(qRed(colour)), 0});
        c.pictures.Publish(nullptr);
        return c;
    }
    // A new frame for the channel in the slot, as the decode thread publishes it.
    void publish(int slot) {
        ChannelPictures& p = channels[size_t(slot)].pictures;
        p.Prepare();
        // One changed pixel is enough for a new frame, since publishing is what counts here. The
        // red part is Published() cut to its low eight bits.
        p.Back().PutPixel(0, 0, CPixel{1, 2, uint8_t(p.Published()), 0});
        p.Publish(nullptr);
    }
    int Count() override { return int(channels.size()); }
    bool Connected(int slot) override { return channels[size_t(slot)].connected; }
    // The element's address serves as identity: it survives channels being added at the back or
    // removed at the front, while the slot number does not. This is what lets a selection be
    // followed when beta moves from slot 1 to slot 0.
    const void* Identity(int slot) override { return &channels[size_t(slot)]; }
    ComposedChannel Picture(int slot) override {
        FakeChannel& c = channels[size_t(slot)];
        return {&c.pictures, &c.label, &c.labelName, c.name, c.sign};
    }
    std::string PeerName(int slot) override { return channels[size_t(slot)].name; }
    // Counts the calls, not the acknowledgements, so a test can tell how many rounds the window
    // started.
    void SendDueAcknowledgements() override { ++acknowledgementRounds; }
    // Only notes the slot. The channel stays listed and connected, so the recorded vector shows
    // exactly which requests got through.
    void Disconnect(int slot) override { disconnected.push_back(slot); }
    // Starts at slot 0, which is why the first presenter's sound entry is ticked in the menu
    // before anything is chosen.
    int heard = 0;
    void ChooseSound(int slot) override { heard = slot; }
    // A test fills `held` itself; the other two record the window's calls in order, repeats
    // included, so a second call for the same slot would show up as a second entry.
    std::vector<int> held, admitted, refused;
    bool Held(int slot) override { return std::find(held.begin(), held.end(), slot) != held.end(); }
    // Taking the slot out of `held` makes Held() answer false from then on. The second click on
    // the Show button and the menu built after it depend on that.
    void Admit(int slot) override {
        admitted.push_back(slot);
        std::erase(held, slot);
    }
    // Leaves the slot in `held`, unlike Admit, so a test can refuse a presenter and then still
    // press its Show button.
    void Refuse(int slot) override { refused.push_back(slot); }
    bool SoundFrom(int slot) override { return slot == heard; }

    // A deque rather than a vector: references from add() and the addresses given out by
    // Identity() and Picture() must outlast later additions and a pop_front().
    std::deque<FakeChannel> channels;
    std::vector<int> disconnected;
    int acknowledgementRounds = 0;
};

// Gives each test a started, exposed window over an empty channel list, with a tray of its own.
// The tests call tick() themselves and run the event loop where something is delivered through it.
class ProjectionWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<ProjectionWindow>(m_channels, m_tray);
        m_window->start();
        QCoreApplication::processEvents(); // exposed, as the window is long before anyone presents
        // Whatever asked for a repaint during start-up is dropped, so that a composition counted
        // in a test is owed to what the test did.
        m_window->repaintFlag() = 0;
    }
    // The window goes first, while the channels and the tray it was built on still exist.
    void TearDown() override { m_window.reset(); }

    // The tray's items, which end every window menu after a separator.
    static QStringList StationItems() {
        return {QStringLiteral("--"),
                QStringLiteral("Setup ..."),
                QStringLiteral("Make Client ..."),
                QStringLiteral("--"),
                QStringLiteral("Help (PDF format) ..."),
                QStringLiteral("--"),
                QStringLiteral("About"),
                QStringLiteral("&Exit")};
    }
    // Flattens a menu into strings so that order, separators and ticks are compared in one go: a
    // separator becomes "--", and a ticked entry such as alpha reads "alpha [x]".
    static QStringList MenuTexts(QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions())
            out << (a->isSeparator() ? QStringLiteral("--")
                                     : a->text() + (a->isChecked() ? QStringLiteral(" [x]") : QString()));
        return out;
    }

    // The application exists before the tray icon is made.
    struct App {
        // Members are constructed in the order they are declared, so this must stay above m_tray:
        // the tray makes its icon in its constructor and needs the QApplication by then.
        App() { testsupport::EnsureApp<QApplication>(); }
    } m_app;
    FakeChannels m_channels;
    StationTray m_tray;
    std::unique_ptr<ProjectionWindow> m_window;
};

} // namespace

TEST_F(ProjectionWindowTest, HidesIntoTheTrayWithinOneTickWhenNobodyIsConnected) {
    EXPECT_TRUE(m_window->isVisible()) << "created visible";
    EXPECT_FALSE(m_tray.isShown());
    m_window->tick();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_tray.isShown());

    // A presenter's first picture brings it back; leaving hides it again at the next tick.
    m_channels.add("alpha");
    // The event loop runs before visibility is checked, so a show that was only queued has taken
    // effect by then.
    m_window->requestShow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(m_window->isShownForDecode());
    m_window->tick();
    EXPECT_TRUE(m_window->isVisible()) << "never hides while a channel is listed";
    m_channels.channels.clear();
    m_window->tick();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(m_window->isShownForDecode());
}

// The flag is taken and not merely read: tick 1 leaves it at 1, tick 2 composes and sets it to 0,
// and ticks 3 and 4 find nothing, so the count stays at 1.
TEST_F(ProjectionWindowTest, TickCatchesAPendingCompositionOnEvenTicks) {
    m_channels.add("alpha");
    int composed = 0;
    QObject::connect(m_window.get(), &ProjectionWindow::composed, [&] { ++composed; });
    m_window->repaintFlag() = 1;
    m_window->tick(); // tick 1: odd, the flag waits
    EXPECT_EQ(0, composed);
    EXPECT_EQ(1, m_window->repaintFlag().load());
    m_window->tick(); // tick 2
    EXPECT_EQ(1, composed);
    EXPECT_EQ(0, m_window->repaintFlag().load()) << "taken";
    m_window->tick();
    m_window->tick(); // tick 4: the flag is clear, nothing composed
    EXPECT_EQ(1, composed);
    EXPECT_EQ(4, m_window->tickCount());
}

TEST_F(ProjectionWindowTest, DecodedFramesAreComposedAtOnceAtMostOncePerRefresh) {
    m_channels.add("alpha");
    int composed = 0;
    QObject::connect(m_window.get(), &ProjectionWindow::composed, [&] { ++composed; });
    // Started before the first composition begins, so a second one a display refresh after the first's start is
    // at least that long after this, however long the first one and the checks below take on a loaded machine.
    QElapsedTimer clock;
    clock.start();
    m_window->noteDecodedFrame();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, composed) << "no waiting for a display tick";
    EXPECT_EQ(1, m_channels.acknowledgementRounds) << "the acknowledgements the frame made due go out";

    // A burst right after: one more composition, a display refresh after the first.
    for (int i = 0; i < 5; ++i) {
        // Each note needs a picture published before it, because a note without a new picture
        // draws nothing, as the end of this test shows.
        m_channels.publish(0);
        m_window->noteDecodedFrame();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(1, composed);
    // Bounded to two seconds, so a composition that never comes fails the check below instead of
    // hanging the test.
    while (composed < 2 && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(2, composed);
    // The clock also includes the time before the first composition, so it can only read longer
    // than the real gap. Two milliseconds are allowed for timer rounding: with a gap of 16 the
    // second composition must not be seen before 14.
    EXPECT_GE(clock.elapsed(), m_window->composeGapMilliseconds() - 2);
    // A few more short rounds of the event loop give a surplus composition the chance to appear
    // before the count is checked again.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(2, composed) << "the burst shares one composition";

    // Nothing new was decoded: nothing is drawn.
    m_window->noteDecodedFrame();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(2, composed);
}

// The gap is 1000 / Hz with the fraction dropped: 75 Hz gives 13.3 and so 13, 144 Hz gives 6.9 and
// so 6. A rate that is not believed gets the 60 Hz gap of 16: 19.9 Hz would otherwise give 50, and
// 1e9 would give 0, leaving no pause at all between compositions.
TEST(ProjectionComposeGap, FollowsTheDisplaysRefreshRateAndDistrustsRatesNoDisplayHas) {
    struct {
        double hz;
        int gap;
    } cases[] = {{60.0, 16}, {59.94, 16}, {50.0, 20}, {75.0, 13}, {120.0, 8}, {144.0, 6},
                 {240.0, 4}, {30.0, 33},  {0.0, 16},  {-1.0, 16}, {1e9, 16},  {19.9, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(ProjectionWindow::ComposeGapForRefresh(c.hz), c.gap) << c.hz << " Hz";
    // Every ordering comparison with NaN is false, so a test for "too low" or "too high" alone
    // would let it through; hence its own check.
    EXPECT_EQ(ProjectionWindow::ComposeGapForRefresh(std::numeric_limits<double>::quiet_NaN()), 16);
}

TEST_F(ProjectionWindowTest, FirstTickIsSignalledOnce) {
    int first = 0;
    QObject::connect(m_window.get(), &ProjectionWindow::firstTickDone, [&] { ++first; });
    for (int i = 0; i < 5; ++i)
        m_window->tick();
    EXPECT_EQ(1, first);
}

TEST_F(ProjectionWindowTest, WindowMenuForOneAndForSeveralChannels) {
    m_channels.add("alpha");
    {
        // With a single presenter there is nothing to choose between, so neither the sound entries
        // nor the channel list appear, only its Disconnect entry.
        std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
        EXPECT_EQ((QStringList{QStringLiteral("Always on Top"), QStringLiteral("Stretch to fill"), QStringLiteral("--"),
                               QStringLiteral("Disconnect alpha")} +
                   StationItems()),
                  MenuTexts(*menu));
    }
    // Joined while alpha was shown alone: never composed, named all the same.
    m_window->runCommand(ProjectionWindow::kFirstChannel);
    m_channels.add("beta");
    m_channels.add("gamma");
    m_channels.add("127.0.0.9"); // its reverse lookup has not answered yet
    std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
    // With several presenters, whose sound is heard comes first (the first slot's by default).
    EXPECT_EQ((QStringList{QStringLiteral("Sound from alpha [x]"), QStringLiteral("Sound from beta"),
                           QStringLiteral("Sound from gamma"), QStringLiteral("Sound from 127.0.0.9"),
                           QStringLiteral("--"), QStringLiteral("Always on Top"), QStringLiteral("Stretch to fill"),
                           QStringLiteral("--"), QStringLiteral("Show all channels"), QStringLiteral("alpha [x]"),
                           QStringLiteral("beta"), QStringLiteral("gamma"), QStringLiteral("127.0.0.9"),
                           QStringLiteral("--"), QStringLiteral("Disconnect alpha"), QStringLiteral("Disconnect beta"),
                           QStringLiteral("Disconnect gamma"), QStringLiteral("Disconnect 127.0.0.9")} +
               StationItems()),
              MenuTexts(*menu));
    // An entry's command is its base number plus the slot: beta in slot 1 has 0x9002 to show it,
    // 0x9022 to disconnect it and 0x9032 for its sound. Separators carry no data, and an empty
    // QVariant reads as 0.
    QList<int> ids;
    for (QAction* a : menu->actions())
        ids << a->data().toInt();
    EXPECT_EQ(
        (QList<int>{0x9031, 0x9032, 0x9033, 0x9034, 0, 32778, 0x9010, 0, 0x9000, 0x9001, 0x9002, 0x9003, 0x9004, 0,
                    0x9021, 0x9022, 0x9023, 0x9024, 0, 32772, 32777,  0, 57670,  0,      32773,  32771}),
        ids);
}

// The recorded vector holds every call that reached the list, so a single entry proves both that
// command +1 meant slot 1 and that +3, outside a list of two, was dropped.
TEST_F(ProjectionWindowTest, DisconnectEndsThatPresentersConnection) {
    m_channels.add("alpha");
    m_channels.add("beta");
    m_window->runCommand(ProjectionWindow::kFirstDisconnect + 1);
    m_window->runCommand(ProjectionWindow::kFirstDisconnect + 3); // no fourth presenter: nothing
    EXPECT_EQ(std::vector<int>{1}, m_channels.disconnected);
}

TEST_F(ProjectionWindowTest, SoundFromChoosesWhoIsHeard) {
    m_channels.add("alpha");
    m_channels.add("beta");
    m_window->runCommand(ProjectionWindow::kFirstSound + 1);
    EXPECT_EQ(1, m_channels.heard);
    // The fake takes any slot it is given, so `heard` would become 3 if the window passed this on.
    m_window->runCommand(ProjectionWindow::kFirstSound + 3); // no fourth presenter: nothing
    EXPECT_EQ(1, m_channels.heard);
    std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
    // With two presenters the sound entries are at the top of the menu, so the index here equals
    // the slot.
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_TRUE(menu->actions()[1]->isChecked()) << "Sound from beta";
}

TEST_F(ProjectionWindowTest, AHeldPresenterIsShownOrRefusedFromTheMenuOrItsButtons) {
    m_channels.add("alpha");
    m_channels.add("beta");
    // Slot 1 waits to be let in. The window asks Held() for this, so no other set-up is needed.
    m_channels.held = {1};
    {
        std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
        const QStringList texts = MenuTexts(*menu);
        ASSERT_GE(texts.size(), 3);
        EXPECT_EQ((QStringList{QStringLiteral("Show beta"), QStringLiteral("Refuse beta"), QStringLiteral("--")}),
                  texts.mid(0, 3))
            << "the waiting presenter first";
        EXPECT_EQ(ProjectionWindow::kFirstShow + 1, menu->actions()[0]->data().toInt());
        EXPECT_EQ(ProjectionWindow::kFirstRefuse + 1, menu->actions()[1]->data().toInt());
    }
    // Its buttons in its area: beta is the right half of two side by side.
    const QRect area = ChannelArea(m_window->rect(), 2, -1, 1);
    const HeldChoice choice = HeldChoiceLayout(area);
    // Fatal when it fails, because the clicks below mean nothing if the buttons lie outside beta's
    // area.
    ASSERT_TRUE(area.contains(choice.show) && area.contains(choice.refuse));
    EXPECT_FALSE(choice.show.intersects(choice.refuse));
    m_window->leftClick(area.topLeft() + QPoint(2, 2)); // beside the buttons: nothing
    EXPECT_TRUE(m_channels.admitted.empty());
    EXPECT_TRUE(m_channels.refused.empty());
    // Refuse is pressed before Show: the fake keeps a refused presenter held, whereas after Show
    // the buttons would no longer respond.
    m_window->leftClick(choice.refuse.center());
    EXPECT_EQ(std::vector<int>{1}, m_channels.refused);
    m_window->leftClick(choice.show.center());
    EXPECT_EQ(std::vector<int>{1}, m_channels.admitted);
    m_window->leftClick(choice.show.center()); // shown now: a click there does nothing more
    EXPECT_EQ(std::vector<int>{1}, m_channels.admitted);
    std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
    EXPECT_FALSE(MenuTexts(*menu).contains(QStringLiteral("Show beta")));
}

TEST_F(ProjectionWindowTest, StretchToFillToggles) {
    EXPECT_FALSE(m_window->stretchToFill()) << "the aspect ratio is kept by default";
    m_window->runCommand(ProjectionWindow::kStretch);
    EXPECT_TRUE(m_window->stretchToFill());
    std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
    // No channel is listed, so the menu begins with "Always on Top" at 0 and this entry at 1.
    EXPECT_TRUE(menu->actions()[1]->isChecked());
}

// Follows one selection through the list's changes: beta is chosen in slot 1, moves to slot 0 when
// alpha leaves, then closes while still listed, which brings the window back to all channels (-1).
TEST_F(ProjectionWindowTest, SelectionFollowsCommandsAndFallsBackWhenTheChannelCloses) {
    m_channels.add("alpha");
    m_channels.add("beta");
    m_channels.add("gamma");
    m_window->runCommand(ProjectionWindow::kFirstChannel + 1);
    EXPECT_EQ(1, m_window->selectedIndex());
    {
        std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
        // Past the three "Sound from" entries and their separator.
        EXPECT_FALSE(menu->actions()[4 + 3]->isChecked()) << "Show all channels";
        // After the four sound rows come Always on Top, Stretch, a separator, Show all channels,
        // alpha and beta, numbered 0 to 5, so beta is action 4 + 5 = 9.
        EXPECT_TRUE(menu->actions()[4 + 5]->isChecked()) << "beta";
    }
    m_window->runCommand(ProjectionWindow::kFirstChannel + 3); // no fourth channel: unchanged
    EXPECT_EQ(1, m_window->selectedIndex());

    // The selected channel moves when an earlier one leaves the list, and is still found.
    m_channels.channels.pop_front();
    m_window->validateSelection();
    EXPECT_EQ(0, m_window->selectedIndex());

    // The channel is closed but not removed, so the selection must be given up because of its
    // state and not because it can no longer be found.
    m_channels.channels[0].connected = false;
    m_window->validateSelection();
    EXPECT_EQ(-1, m_window->selectedIndex());
    std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
    // Two channels make two sound entries and a separator, so the offset is 3 here instead of 4,
    // and "Show all channels" is action 6.
    EXPECT_TRUE(menu->actions()[3 + 3]->isChecked()) << "Show all channels is checked again (past two sound entries)";

    m_window->runCommand(ProjectionWindow::kFirstChannel);
    EXPECT_EQ(-1, m_window->selectedIndex()) << "a closed channel cannot be selected";
    // Slot 1 is gamma now, since alpha's leaving moved both remaining channels down by one.
    m_window->runCommand(ProjectionWindow::kFirstChannel + 1);
    EXPECT_EQ(1, m_window->selectedIndex());
    m_window->runCommand(ProjectionWindow::kShowAll);
    EXPECT_EQ(-1, m_window->selectedIndex());
}

TEST_F(ProjectionWindowTest, AlwaysOnTopIsOffUntilTheOperatorTurnsItOn) {
    // Off: the desktop's panels stay in sight (the window keeps to the screen's free area); on: over everything.
    EXPECT_FALSE(m_window->alwaysOnTop());
    EXPECT_FALSE(m_window->windowFlags() & Qt::WindowStaysOnTopHint);
    m_window->runCommand(ProjectionWindow::kAlwaysOnTop);
    EXPECT_TRUE(m_window->alwaysOnTop());
    EXPECT_TRUE(m_window->windowFlags() & Qt::WindowStaysOnTopHint);
    // On top, the window covers the whole screen, panels included; turned off again it shrinks to
    // the available geometry, as checked at the end.
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), m_window->geometry());
    // Qt hides a widget when its window flags are changed, so the window has to be shown again
    // after the switch.
    EXPECT_TRUE(m_window->isVisible()) << "changing the flag keeps the window shown";
    std::unique_ptr<QMenu> menu(m_window->buildWindowMenu());
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    m_window->runCommand(ProjectionWindow::kAlwaysOnTop);
    EXPECT_FALSE(m_window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), m_window->geometry());
}

// The window menu's station entries end up as the tray's own signals, so whoever listens to the
// tray need not know which menu was used. The list checks their order and that each fires once.
TEST_F(ProjectionWindowTest, TheStationsItemsRunThroughTheTray) {
    QStringList fired;
    QObject::connect(&m_tray, &StationTray::setupRequested, [&] { fired << QStringLiteral("setup"); });
    QObject::connect(&m_tray, &StationTray::aboutRequested, [&] { fired << QStringLiteral("about"); });
    QObject::connect(&m_tray, &StationTray::exitRequested, [&] { fired << QStringLiteral("exit"); });
    m_window->runCommand(StationTray::kSetup);
    m_window->runCommand(StationTray::kAbout);
    m_window->runCommand(StationTray::kExit);
    EXPECT_EQ((QStringList{QStringLiteral("setup"), QStringLiteral("about"), QStringLiteral("exit")}), fired);
}

namespace {

// sendEvent() delivers directly to the widget, whatever has the focus, and returns once it is
// handled. A question opened by the key has therefore been answered when this returns, and the
// event may live on the stack.
void PressKey(QWidget& w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
}

} // namespace

// The tray's state is read inside the `ended` handler, since looking only after the call could not
// tell whether the icon went before or after the signal.
TEST_F(ProjectionWindowTest, EveryWayOfEndingRemovesTheTrayIconFirst) {
    struct Case {
        const char* name;
        std::function<void(ProjectionWindow&)> end;
    };
    const Case cases[] = {
        {"Escape, answered Yes", [](ProjectionWindow& w) { PressKey(w, Qt::Key_Escape); }},
        {"close request, answered Yes", [](ProjectionWindow& w) { w.close(); }},
        {"Exit", [](ProjectionWindow& w) { w.end(); }},
    };
    testsupport::MessageBoxCatcher yes(QMessageBox::Yes);
    for (const Case& c : cases) {
        // A window ends only once, so each case needs its own. The tray is declared first and so
        // outlives the window built on it.
        StationTray tray;
        ProjectionWindow window(m_channels, tray);
        window.start();
        // The shared channel list is empty here, so one tick is enough to hide the window and show
        // the icon whose removal is tested.
        window.tick(); // hides into the tray
        ASSERT_TRUE(tray.isShown());
        bool trayGoneAtEnd = false;
        int ended = 0;
        QObject::connect(&window, &ProjectionWindow::ended, [&] {
            ++ended;
            trayGoneAtEnd = !tray.isShown();
        });
        c.end(window);
        EXPECT_EQ(1, ended) << c.name;
        EXPECT_TRUE(trayGoneAtEnd) << c.name;
        window.end();
        EXPECT_EQ(1, ended) << c.name << ": ends once";
    }
}

TEST_F(ProjectionWindowTest, EndingFromTheKeyboardAsksFirstNamingThePresentersItCutsOff) {
    // The question names how many presenters are connected (a listed channel that has closed is not counted).
    struct Case {
        int connected;
        int closed;
        const char* question;
    };
    const Case cases[] = {
        {0, 1, "End Orvane? Presenters can then no longer connect."},
        {1, 0, "End Orvane? This ends the presentation of 1 presenter."},
        {3, 1, "End Orvane? This ends the presentations of 3 presenters."},
        {4, 0, "End Orvane? This ends the presentations of 4 presenters."},
    };
    for (const Case& c : cases) {
        m_channels.channels.clear();
        // The first `connected` entries stay open and the rest are closed but listed: {3, 1} lists
        // four, of which the question must count three.
        for (int i = 0; i < c.connected + c.closed; ++i)
            m_channels.add("presenter " + std::to_string(i)).connected = i < c.connected;
        m_window->requestShow();
        QCoreApplication::processEvents();
        ASSERT_TRUE(m_window->isVisible());
        int ended = 0;
        // The handle is kept because the handler refers to this round's `ended`; it must be
        // disconnected before that variable goes out of scope.
        QMetaObject::Connection counter = QObject::connect(m_window.get(), &ProjectionWindow::ended, [&] { ++ended; });

        // Enter alone does nothing; Escape and the close request ask, and No keeps everybody on.
        testsupport::MessageBoxCatcher no(QMessageBox::No);
        // The catcher is new in each round, so its list starts empty and a question raised by
        // either of these keys would be seen at once.
        PressKey(*m_window, Qt::Key_Return);
        PressKey(*m_window, Qt::Key_Enter);
        EXPECT_TRUE(no.texts().isEmpty()) << c.connected << ": " << no.texts().join("|").toStdString();
        PressKey(*m_window, Qt::Key_Escape);
        m_window->close();
        // Two equal questions, one for Escape and one for close(), show that both ways go through
        // the same asking.
        EXPECT_EQ(QStringList({c.question, c.question}), no.texts()) << c.connected;
        EXPECT_EQ(0, ended) << c.connected;
        EXPECT_TRUE(m_window->isVisible()) << c.connected;
        EXPECT_TRUE(m_channels.disconnected.empty()) << c.connected;
        QObject::disconnect(counter);
    }

    // Yes ends the window, once.
    testsupport::MessageBoxCatcher yes(QMessageBox::Yes);
    int ended = 0;
    QObject::connect(m_window.get(), &ProjectionWindow::ended, [&] { ++ended; });
    // The last case left four connected presenters listed, so this Yes is given although it cuts
    // them off.
    PressKey(*m_window, Qt::Key_Escape);
    EXPECT_EQ(1, ended);
    EXPECT_EQ(1, yes.texts().size());
    EXPECT_FALSE(m_window->isVisible());
    PressKey(*m_window, Qt::Key_Escape);
    EXPECT_EQ(1, yes.texts().size()) << "an ended window asks nothing";
    EXPECT_EQ(1, ended);
}

TEST(StationTray, MenuItemsAndTheirCommands) {
    testsupport::EnsureApp<QApplication>();
    StationTray tray;
    EXPECT_EQ(QStringLiteral("Orvane"), tray.icon().toolTip());
    EXPECT_FALSE(tray.icon().icon().isNull());
    std::unique_ptr<QMenu> menu(tray.buildMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("--") : a->text());
    EXPECT_EQ((QStringList{QStringLiteral("Setup ..."), QStringLiteral("Make Client ..."), QStringLiteral("--"),
                           QStringLiteral("Help (PDF format) ..."), QStringLiteral("--"), QStringLiteral("About"),
                           QStringLiteral("&Exit")}),
              texts);
    QStringList fired;
    QObject::connect(&tray, &StationTray::setupRequested, [&] { fired << QStringLiteral("setup"); });
    QObject::connect(&tray, &StationTray::makeClientRequested, [&] { fired << QStringLiteral("make"); });
    QObject::connect(&tray, &StationTray::helpRequested, [&] { fired << QStringLiteral("help"); });
    QObject::connect(&tray, &StationTray::aboutRequested, [&] { fired << QStringLiteral("about"); });
    QObject::connect(&tray, &StationTray::exitRequested, [&] { fired << QStringLiteral("exit"); });
    // Separators are run as well: seven actions must give just five signals, and a null action
    // none.
    for (QAction* a : menu->actions())
        tray.run(a);
    tray.run(nullptr);
    EXPECT_EQ((QStringList{QStringLiteral("setup"), QStringLiteral("make"), QStringLiteral("help"),
                           QStringLiteral("about"), QStringLiteral("exit")}),
              fired);
}

TEST_F(ProjectionWindowTest, AFrameTakenBeforeTheWindowIsExposedIsComposedLater) {
    m_channels.add("alpha");
    m_window->hide();
    QCoreApplication::processEvents();
    m_window->requestShow();
    // One short round with no time to wait: the window may or may not be exposed afterwards, and
    // the test accepts both.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 0);
    int composed = 0;
    QObject::connect(m_window.get(), &ProjectionWindow::composed, [&] { ++composed; });
    m_window->repaintFlag() = 1;
    m_window->compose(); // whether or not this one reached the screen, the picture is not lost
    // If nothing was drawn, the request must still be standing, or the frame would be lost until
    // the next one arrives.
    if (composed == 0) {
        EXPECT_EQ(1, m_window->repaintFlag().load());
    }
    QCoreApplication::processEvents();
    // Pending repaints are taken on even ticks, and of two ticks in a row one is even.
    m_window->tick();
    m_window->tick();
    EXPECT_GE(composed, 1);
}

TEST_F(ProjectionWindowTest, ASignThatComesOrGoesIsDrawnWithoutANewFrame) {
    // A silent presenter sends no frame: the ticks alone must put its sign on the screen, and take it away.
    // Ticks as the display timer gives them, with the event loop between them (a composition waits out the
    // shortest time between two).
    auto ticks = [&] {
        // Twice the check interval, so at least one look at the signs falls within each run,
        // whatever the tick count was at its start.
        for (int i = 0; i < ProjectionWindow::kSignCheckTicks * 2; ++i) {
            m_window->tick();
            QElapsedTimer t;
            t.start();
            // The event loop is kept turning instead of sleeping, so that a composition put off by
            // a timer can take place between ticks.
            while (t.elapsed() < 5)
                QCoreApplication::processEvents();
        }
    };
    m_channels.add("alpha");
    m_window->compose();
    const int before = m_window->compositions();
    // The first picture has to be drawn before the counting starts; otherwise that drawing could
    // be mistaken for the sign's.
    ASSERT_GT(before, 0);
    ticks();
    EXPECT_EQ(before, m_window->compositions()) << "no new frame, no sign: nothing to draw";
    m_channels.channels[0].sign = "Connection lost";
    ticks();
    // Exactly one more, although the run spans more than one check: a sign that stays the same is
    // not drawn again.
    EXPECT_EQ(before + 1, m_window->compositions()) << "the sign came";
    m_channels.channels[0].sign.clear();
    ticks();
    EXPECT_EQ(before + 2, m_window->compositions()) << "the sign went";
}
