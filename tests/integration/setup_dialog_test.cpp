// The Setup dialog driven through its objects on the offscreen Qt platform, over a settings file and an autostart
// folder of the test's own.
#include "common/net/DiscoveryDatagram.h"
#include "common/net/KeyFingerprint.h"
#include "station/DiscoveryResponder.h"
#include "station/MakeClientDialog.h"
#include "station/SetupDialog.h"
#include "station/StationSettings.h"

#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::MessageBoxCatcher;

using testsupport::ReadFileText;

namespace {

// Drives the dialog as a user would: widgets are found by object name or button text, changed, and
// OK or Cancel is pressed, after which the outcome is read from outside the dialog, through
// StationSettings, the raw settings file and the autostart entry. A second dialog opened in the
// same test shows what was really stored, because it shares no widgets with the first. The root
// check is replaced before each test and cleared afterwards, since it decides which autostart
// folder counts. Dialogs are shown rather than executed, so a test keeps control between steps;
// Make Client runs a modal loop of its own and has to be closed from inside it.
class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt allows no widget to be built before a QApplication exists, so this comes ahead of any
        // Open().
        testsupport::EnsureApp<QApplication>();
        // As a station run by root, whose entry goes to the system-wide folder, unless a test says otherwise.
        StationSettings::SetRootCheck([] { return true; });
    }
    // The replaced check belongs to no fixture object and would otherwise carry over into
    // whichever test runs next.
    void TearDown() override { StationSettings::SetRootCheck(nullptr); }

    // The caller owns the dialog, and it lives until the pointer goes out of scope, even after OK
    // has hidden it. show() returns at once, unlike exec(), which is why tests can look at
    // isVisible() and result() straight after a click.
    std::unique_ptr<SetupDialog> Open() {
        auto d = std::make_unique<SetupDialog>(QStringLiteral("/opt/orvane/OrvaneStation"),
                                               QString::fromStdString(m_dir.file("OrvanePresenter")));
        d->show();
        return d;
    }
    // findChild searches all descendants and gives null when no check box has that object name.
    // Callers dereference the result unchecked, so renaming a widget in the dialog means renaming
    // it here too.
    static QCheckBox* Check(QDialog& d, const char* name) { return d.findChild<QCheckBox*>(QString::fromLatin1(name)); }
    static QLineEdit* Edit(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(QString::fromLatin1(name)); }
    // Matches the whole label exactly, so "Make Client ..." needs its space and three dots. The
    // first match wins; null means no such button, which FirstStartShowsTheDefaults checks for
    // each label the tests press.
    static QPushButton* Button(QDialog& d, const QString& text) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Returns the raw file text, so a test can see what is on disk and not only what
    // StationSettings reports. Tests that expect nothing to be written compare it with an empty
    // string.
    std::string Conf() const { return ReadFileText(m_dir.file("config") + "/Tervik/Orvane.conf"); }
    // The system-wide entry, the right place only while the root check answers true. The test that
    // switches to an ordinary user builds its paths itself.
    std::string Autostart() const { return m_dir.file("xdg") + "/autostart/Orvane.desktop"; }

    testsupport::SettingsFolder m_dir{{"xdg"}};
};

} // namespace

TEST_F(SetupDialogTest, FirstStartShowsTheDefaults) {
    auto d = Open();
    EXPECT_EQ(QStringLiteral("Setup"), d->windowTitle());
    EXPECT_FALSE(Check(*d, "startWithSystem")->isChecked());
    EXPECT_TRUE(Check(*d, "multiScreen")->isChecked());
    EXPECT_FALSE(Check(*d, "needPassword")->isChecked());
    for (const char* field : {"password", "passwordAgain"}) {
        EXPECT_TRUE(Edit(*d, field)->text().isEmpty()) << field;
        EXPECT_FALSE(Edit(*d, field)->isEnabled()) << field;
        EXPECT_EQ(QLineEdit::Password, Edit(*d, field)->echoMode()) << field;
        EXPECT_EQ(32, Edit(*d, field)->maxLength()) << field;
        EXPECT_TRUE(Edit(*d, field)->placeholderText().isEmpty()) << "no password stored: no hint";
    }
    EXPECT_TRUE(Edit(*d, "description")->text().isEmpty());
    EXPECT_EQ(255, Edit(*d, "description")->maxLength());
    for (const char* text : {"OK", "Cancel", "Make Client ..."})
        EXPECT_NE(nullptr, Button(*d, QString::fromLatin1(text))) << text;

    // The fields were found disabled above while the box was off; one click has to enable both of
    // them.
    Check(*d, "needPassword")->click();
    EXPECT_TRUE(Edit(*d, "password")->isEnabled());
    EXPECT_TRUE(Edit(*d, "passwordAgain")->isEnabled());
}

TEST_F(SetupDialogTest, OkWritesEverySettingAndTheAutostartEntry) {
    auto d = Open();
    // One click inverts each default: start with system goes from off to on, multi screen from on
    // to off, need password from off to on. Every value expected below therefore differs from what
    // a first start shows, so a setting that OK failed to write would be noticed.
    Check(*d, "startWithSystem")->click();
    Check(*d, "multiScreen")->click();
    Check(*d, "needPassword")->click();
    Edit(*d, "password")->setText(QStringLiteral("s3cret"));
    Edit(*d, "passwordAgain")->setText(QStringLiteral("s3cret"));
    Edit(*d, "description")->setText(QStringLiteral("Room 4, left projector"));
    // Set up before OK is pressed, because a message box would appear while click() is still
    // running.
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(", ").toStdString();
    EXPECT_EQ(QDialog::Accepted, d->result());

    EXPECT_EQ(1, StationSettings::NeedPassword());
    EXPECT_EQ(0, StationSettings::MultiScreen());
    EXPECT_EQ("Room 4, left projector", StationSettings::Description());
    // The password goes in as bytes with an explicit length that leaves out the terminating zero:
    // 6 for "s3cret".
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("s3cret"), 6));
    EXPECT_EQ(std::string::npos, Conf().find("s3cret")) << "the password is never stored in the clear";
    EXPECT_NE(std::string::npos, ReadFileText(Autostart()).find("/opt/orvane/OrvaneStation"))
        << ReadFileText(Autostart());

    // Opened again: the settings show, the stored password cannot, and empty fields keep it.
    auto again = Open();
    EXPECT_TRUE(Check(*again, "startWithSystem")->isChecked());
    EXPECT_FALSE(Check(*again, "multiScreen")->isChecked());
    EXPECT_TRUE(Check(*again, "needPassword")->isChecked());
    EXPECT_TRUE(Edit(*again, "password")->text().isEmpty());
    EXPECT_FALSE(Edit(*again, "password")->placeholderText().isEmpty()) << "a hint that a password is stored";
    Check(*again, "startWithSystem")->click();
    Button(*again, QStringLiteral("OK"))->click();
    // The catcher was not cleared after the first OK, so an empty list here covers both presses.
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("s3cret"), 6));
    EXPECT_FALSE(std::filesystem::exists(Autostart())) << "unchecked: the entry is removed";
}

TEST_F(SetupDialogTest, DifferentPasswordsKeepTheDialogOpenAndWriteNothing) {
    auto d = Open();
    Check(*d, "needPassword")->click();
    Edit(*d, "password")->setText(QStringLiteral("one"));
    Edit(*d, "passwordAgain")->setText(QStringLiteral("two"));
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    // Comparing the whole list pins the wording and also that exactly one box appeared.
    EXPECT_EQ(QStringList{QStringLiteral("The two passwords must be the same.")}, boxes.texts());
    EXPECT_TRUE(d->isVisible());
    // The refusal has to come before the first write: even settings unrelated to the password must
    // not reach the file.
    EXPECT_EQ("", Conf());
}

TEST_F(SetupDialogTest, NeedPasswordWithoutAnyPasswordKeepsTheDialogOpenAndWritesNothing) {
    const QString refusal = QStringLiteral("Presenters need a password, but none is set.\nType the password in both "
                                           "fields, or untick \"Presenters need a password\".");
    auto d = Open();
    Check(*d, "needPassword")->click();
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_EQ(QStringList{refusal}, boxes.texts());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ("", Conf());

    // Typed once: the fields differ, which is said first.
    Edit(*d, "passwordAgain")->setText(QStringLiteral("late"));
    // Texts add up over the catcher's life, so it is emptied before each press to leave only the
    // box that press causes.
    boxes.clear();
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_EQ(QStringList{QStringLiteral("The two passwords must be the same.")}, boxes.texts());
    EXPECT_TRUE(d->isVisible());

    // Typed twice: accepted, and that password is needed.
    Edit(*d, "password")->setText(QStringLiteral("late"));
    boxes.clear();
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(", ").toStdString();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(1, StationSettings::NeedPassword());
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("late"), 4));

    // Opened again with that password stored: empty fields keep it, so OK is taken.
    auto again = Open();
    boxes.clear();
    // The same input that was refused at the top of this test, box ticked and both fields empty,
    // now passes, because a password is stored.
    Button(*again, QStringLiteral("OK"))->click();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(", ").toStdString();
    EXPECT_FALSE(again->isVisible());
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("late"), 4));
}

TEST_F(SetupDialogTest, ThePasswordFieldsFollowTheCheckBoxHoweverItIsToggled) {
    // A click, the accessibility toggle a screen reader uses, and a change made in code all count.
    struct Case {
        const char* name;
        std::function<void(QCheckBox*)> toggle;
    };
    const Case cases[] = {
        {"click", [](QCheckBox* box) { box->click(); }},
        {"accessibility toggle",
         [](QCheckBox* box) {
             // The ASSERT macros return from the function they stand in, here only the lambda. If
             // one fails, the loop below still goes on and its own checks fail as well, naming the
             // case.
             QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
             ASSERT_NE(nullptr, accessible);
             ASSERT_NE(nullptr, accessible->actionInterface());
             ASSERT_TRUE(
                 accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
             accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
        {"keyboard (space)",
         [](QCheckBox* box) {
             box->setFocus();
             // A check box toggles when the space key is released after a press, so both events
             // are needed. sendEvent delivers them directly and takes no ownership, which is why
             // they can live on the stack.
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
             QCoreApplication::sendEvent(box, &press);
             QCoreApplication::sendEvent(box, &release);
         }},
        {"setChecked", [](QCheckBox* box) { box->setChecked(!box->isChecked()); }},
    };
    for (const Case& c : cases) {
        // A fresh dialog for each case starts with the box off, as no round presses OK and so
        // nothing is stored in between.
        auto d = Open();
        QCheckBox* need = Check(*d, "needPassword");
        // The first toggle must switch the box on and the second off again, so each way of
        // toggling is tried in both directions.
        for (const bool on : {true, false}) {
            c.toggle(need);
            EXPECT_EQ(on, need->isChecked()) << c.name;
            EXPECT_EQ(on, Edit(*d, "password")->isEnabled()) << c.name;
            EXPECT_EQ(on, Edit(*d, "passwordAgain")->isEnabled()) << c.name;
        }
    }
}

TEST_F(SetupDialogTest, WithoutNeedPasswordTheFirstFieldIsStored) {
    auto d = Open();
    Check(*d, "needPassword")->click();
    Edit(*d, "password")->setText(QStringLiteral("first"));
    Edit(*d, "passwordAgain")->setText(QStringLiteral("second"));
    // The second click leaves the box off with "first" and "second" still in the fields. The rule
    // that both must be equal then does not apply: no message appears, and the first field is the
    // one stored.
    Check(*d, "needPassword")->click();
    EXPECT_FALSE(Edit(*d, "password")->isEnabled());
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_TRUE(boxes.texts().isEmpty()) << "unchecking Start with system with no entry shows no message";
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(0, StationSettings::NeedPassword());
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("first"), 5));
}

TEST_F(SetupDialogTest, NewPasswordTypedTwiceReplacesTheStoredOne) {
    // Asserted rather than expected: without an old password in place, the check at the end that
    // it no longer works would prove nothing.
    ASSERT_EQ(1, StationSettings::StorePassword("old"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    auto d = Open();
    Edit(*d, "password")->setText(QStringLiteral("new"));
    Edit(*d, "passwordAgain")->setText(QStringLiteral("new"));
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("new"), 3));
    EXPECT_FALSE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("old"), 3));
}

TEST_F(SetupDialogTest, CancelWritesNothingEvenAfterMakeClient) {
    auto d = Open();
    Check(*d, "startWithSystem")->click();
    Check(*d, "multiScreen")->click();
    Edit(*d, "description")->setText(QStringLiteral("changed"));
    bool madeClient = false;
    // The signal hands over the Make Client dialog before its modal loop starts. The zero timer
    // queued here fires once that loop runs, changes the dialog, then rejects it; without the
    // rejection the click on the button below would not return. Naming client as the timer's
    // context drops the call if the dialog is destroyed first.
    QObject::connect(d.get(), &SetupDialog::makeClientOpening, [&](QDialog* client) {
        madeClient = true;
        QTimer::singleShot(0, client, [client] {
            client->findChild<QLineEdit*>(QStringLiteral("address"))->setText(QStringLiteral("a"));
            qobject_cast<MakeClientDialog*>(client)->add();
            client->reject();
        });
    });
    Button(*d, QStringLiteral("Make Client ..."))->click();
    EXPECT_TRUE(madeClient);
    Button(*d, QStringLiteral("Cancel"))->click();
    EXPECT_EQ(QDialog::Rejected, d->result());
    EXPECT_EQ("", Conf());
    EXPECT_FALSE(std::filesystem::exists(Autostart()));
}

TEST_F(SetupDialogTest, UnwritableAutostartIsReportedAfterTheSettingsWereWritten) {
    // The autostart folder's parent is a file: the entry cannot be written, even as root.
    std::ofstream(m_dir.file("blocker")) << "x";
    setenv("XDG_CONFIG_DIRS", m_dir.file("blocker").c_str(), 1);
    auto d = Open();
    Check(*d, "startWithSystem")->click();
    Edit(*d, "description")->setText(QStringLiteral("kept"));
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_EQ(QStringList{QStringLiteral("Could not write the autostart entry.")}, boxes.texts());
    EXPECT_FALSE(d->isVisible()) << "the dialog closes all the same";
    // The stored description shows the order inside OK: settings first, autostart entry second, so
    // a failing entry does not cost the user the rest.
    EXPECT_EQ("kept", StationSettings::Description());
}

TEST_F(SetupDialogTest, StartWithTheSystemWritesTheUsersOwnEntryUnlessRunByRoot) {
    struct Case {
        const char* who;
        bool root;
        std::string folder; // where the entry must go
        const char* note;   // what the note under the check box says
    };
    const Case cases[] = {
        {"an ordinary user", false, m_dir.file("config") + "/autostart", "the station starts when you log in"},
        {"root", true, m_dir.file("xdg") + "/autostart", "the station starts when anyone logs in"},
    };
    for (const Case& c : cases) {
        // Each lambda has a type of its own, and the conditional operator needs one common type.
        // The unary plus turns both into plain function pointers.
        StationSettings::SetRootCheck(c.root ? +[] { return true; } : +[] { return false; });
        auto d = Open();
        const QString note = d->findChild<QLabel*>(QStringLiteral("autostartNote"))->text();
        EXPECT_TRUE(note.contains(QString::fromStdString(c.folder))) << c.who << ": " << note.toStdString();
        EXPECT_TRUE(note.contains(QLatin1String(c.note))) << c.who << ": " << note.toStdString();
        // A click ticks the box only because it starts unticked; each round ends by unticking it
        // again, so the next one starts the same way.
        Check(*d, "startWithSystem")->click();
        MessageBoxCatcher boxes;
        Button(*d, QStringLiteral("OK"))->click();
        EXPECT_TRUE(boxes.texts().isEmpty()) << c.who << ": " << boxes.texts().join(", ").toStdString();
        const std::string entry = c.folder + "/Orvane.desktop";
        EXPECT_NE(std::string::npos, ReadFileText(entry).find("Exec=\"/opt/orvane/OrvaneStation\"")) << c.who;

        auto again = Open();
        EXPECT_TRUE(Check(*again, "startWithSystem")->isChecked()) << c.who;
        Check(*again, "startWithSystem")->click();
        Button(*again, QStringLiteral("OK"))->click();
        EXPECT_TRUE(boxes.texts().isEmpty()) << c.who;
        EXPECT_FALSE(std::filesystem::exists(entry)) << c.who << ": unticking removes the entry it wrote";
    }
    // Both folders are looked at once more after both rounds, which also catches an entry written
    // to the folder of the other kind of user.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("config") + "/autostart/Orvane.desktop"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("xdg") + "/autostart/Orvane.desktop"));
}

TEST_F(SetupDialogTest, ShowsWherePresentersConnectAndHandsTheAddressesToMakeClient) {
    struct Case {
        std::vector<std::string> addresses;
        QString connect;
    };
    const Case cases[] = {
        {{"10.0.0.5"}, QStringLiteral("Presenters connect to 10.0.0.5:9779")},
        {{"10.0.0.5", "192.168.1.20"}, QStringLiteral("Presenters connect to 10.0.0.5:9779, 192.168.1.20:9779")},
        {{}, QStringLiteral("No network address: presenters cannot reach this station (port 9779).")},
    };
    for (const Case& c : cases) {
        auto d = Open();
        d->setStationAddresses(c.addresses, 9779);
        EXPECT_EQ(c.connect, d->connectText());
        QStringList listed;
        // The list is copied while Make Client is opening, as the dialog may be gone once
        // openMakeClient() returns. The zero timer then closes it from within its own loop.
        QObject::connect(d.get(), &SetupDialog::makeClientOpening, [&](QDialog* client) {
            auto* list = client->findChild<QListWidget*>(QStringLiteral("addresses"));
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
            QTimer::singleShot(0, client, &QDialog::reject);
        });
        d->openMakeClient();
        QStringList expected;
        for (const std::string& a : c.addresses)
            expected << QString::fromStdString(a);
        // With no addresses both lists are empty, so Make Client must not offer an entry of its
        // own making.
        EXPECT_EQ(expected, listed);
    }
}

TEST_F(SetupDialogTest, TheIdleScreenChoiceIsStored) {
    auto d = Open();
    EXPECT_TRUE(Check(*d, "idleScreen")->isChecked()) << "on by default";
    Check(*d, "idleScreen")->click();
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_EQ(0, StationSettings::IdleScreen());
    // The temporary dialog lives until the end of the full expression, long enough for isChecked()
    // to be read.
    EXPECT_FALSE(Check(*Open(), "idleScreen")->isChecked());
}

// A presenter asking right after Setup OK is told the new password flag and description.
TEST_F(SetupDialogTest, TheNextDiscoveryQueryAfterOkSeesTheNewSettings) {
    DiscoveryResponder responder([] { return 0; });
    // Port 0 lets the system pick a free one, so parallel runs do not collide; the query below
    // goes to the port read back from the responder.
    ASSERT_EQ(1, responder.Create(0, 1280, 720, htonl(INADDR_LOOPBACK)));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Sends one query and waits for the reply. The responder lives on this same thread, so the
    // loop alternates between letting Qt handle events and polling the socket, up to 5 ms each.
    // 400 rounds bound the wait to roughly 4 seconds, after which the reply is returned as it was
    // constructed.
    auto ask = [&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(responder.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto query = discovery::EncodeQuery();
        sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        discovery::DiscoveryReply reply;
        for (int i = 0; i < 400; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5) == 1) {
                uint8_t buf[512];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                // EXPECT and not ASSERT, because this lambda returns a value and a failing ASSERT
                // needs a plain return.
                EXPECT_TRUE(n > 0 && discovery::ParseReply(buf, size_t(n), &reply));
                break;
            }
        }
        return reply;
    };
    EXPECT_EQ(0, ask().needPassword);

    // The flag changes in every round, and the last description is empty, so a reply still
    // carrying the previous round's values would show up, including a description that was not
    // cleared.
    struct Case {
        bool needPassword;
        const char* description;
    } cases[] = {{true, "Room 101"}, {false, "Room 102, left projector"}, {true, ""}};
    for (const Case& c : cases) {
        auto d = Open();
        // The dialog opens with the flag the previous round stored, so the box is clicked only
        // when it differs from the wanted state.
        if (Check(*d, "needPassword")->isChecked() != c.needPassword)
            Check(*d, "needPassword")->click();
        Edit(*d, "password")->setText(QStringLiteral("pw"));
        Edit(*d, "passwordAgain")->setText(QStringLiteral("pw"));
        Edit(*d, "description")->setText(QString::fromLatin1(c.description));
        MessageBoxCatcher boxes;
        Button(*d, QStringLiteral("OK"))->click();
        // A dialog still open would mean OK was refused and nothing stored, and asking the
        // responder would be pointless.
        ASSERT_FALSE(d->isVisible());
        const discovery::DiscoveryReply reply = ask();
        EXPECT_EQ(c.needPassword ? 1 : 0, reply.needPassword) << c.description;
        EXPECT_EQ(c.description, reply.description);
    }
    close(fd);
}

namespace {

// A certificate and key made by the openssl tool in `folder` under `name`; false when the tool failed.
bool MakeCertificate(const std::string& folder, const std::string& name) {
    // The folder is quoted for the shell but the name is not, so names must be single plain words.
    // -nodes leaves the key without a passphrase, so openssl does not stop to ask for one.
    return testsupport::RunCommand("cd '" + folder + "' && openssl req -x509 -newkey ec -pkeyopt " +
                                   "ec_paramgen_curve:P-256 -nodes -keyout " + name + ".key -out " + name +
                                   ".pem -days 30 -subj /CN=" + name + " 2>/dev/null") == 0;
}

} // namespace

// Setup shows the fingerprint of the key in use and hands the key to Make Client; a certificate and key of the
// administrator's own are checked at OK: a pair that does not load keeps the dialog open, says why and stores
// nothing; a pair that loads, or none, is stored.
TEST_F(SetupDialogTest, ShowsTheFingerprintAndChecksAnOwnCertificateBeforeStoringIt) {
    const KeyHash key{0xaa, 0x55};
    {
        auto d = Open();
        d->setStationKey(key);
        EXPECT_EQ("Key fingerprint: " + KeyFingerprintText(key), d->fingerprintText().toStdString());
        // Stays empty if the signal is never emitted, and an empty optional compares unequal to
        // any key, so the check below fails in that case too.
        std::optional<KeyHash> handed;
        QObject::connect(d.get(), &SetupDialog::makeClientOpening, [&](QDialog* client) {
            handed = static_cast<MakeClientDialog*>(client)->stationKey();
            QTimer::singleShot(0, client, &QDialog::reject);
        });
        d->openMakeClient();
        EXPECT_EQ(key, handed) << "Make Client writes the key shown";
    }
    ASSERT_TRUE(MakeCertificate(m_dir.path(), "room"));
    // The second pair exists for its key: room.pem with other.key are both readable files that do
    // not belong together.
    ASSERT_TRUE(MakeCertificate(m_dir.path(), "other"));
    const std::string roomPem = m_dir.file("room.pem"), roomKey = m_dir.file("room.key");
    struct Case {
        const char* what;
        std::string certificate, key;
        bool accepted;
        const char* says;
    } cases[] = {
        {"another key's certificate", roomPem, m_dir.file("other.key"), false, "is not the certificate of"},
        {"a key file that is not there", roomPem, m_dir.file("none.key"), false, "cannot read"},
        {"only a certificate", roomPem, "", false, "name both"},
        {"a pair that belongs together", roomPem, roomKey, true, nullptr},
        {"none: the station's own key", "", "", true, nullptr},
    };
    for (const Case& c : cases) {
        // Taken anew each round, so a refused pair is measured against whatever the file held just
        // before.
        const std::string before = Conf();
        auto d = Open();
        Edit(*d, "certificateFile")->setText(QString::fromStdString(c.certificate));
        Edit(*d, "keyFile")->setText(QString::fromStdString(c.key));
        MessageBoxCatcher boxes;
        d->confirm();
        EXPECT_EQ(c.accepted, d->result() == QDialog::Accepted) << c.what;
        if (!c.accepted) {
            // Asserted because the next lines index the first text.
            ASSERT_EQ(1, boxes.texts().size()) << c.what;
            EXPECT_TRUE(boxes.texts()[0].startsWith(QStringLiteral("The certificate and key cannot be used")));
            EXPECT_TRUE(boxes.texts()[0].contains(QString::fromLatin1(c.says))) << boxes.texts()[0].toStdString();
            EXPECT_EQ(before, Conf()) << c.what << ": nothing written";
            continue;
        }
        EXPECT_TRUE(boxes.texts().isEmpty()) << c.what;
        // The last case runs after a pair was stored, so it also shows that empty fields clear the
        // stored paths instead of keeping them, unlike empty password fields.
        EXPECT_EQ(c.certificate, StationSettings::CertificateFile()) << c.what;
        EXPECT_EQ(c.key, StationSettings::KeyFile()) << c.what;
        // The next opening shows what is stored.
        auto again = Open();
        EXPECT_EQ(QString::fromStdString(c.certificate), Edit(*again, "certificateFile")->text()) << c.what;
    }
}
