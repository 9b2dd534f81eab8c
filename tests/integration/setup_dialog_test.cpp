// The Setup dialog driven through its objects on the offscreen Qt platform, over a settings file and an autostart
// folder of the test's own.
#include "station/MakeClientDialog.h"
#include "station/SetupDialog.h"
#include "station/StationSettings.h"

#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using testsupport::MessageBoxCatcher;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureQApplication();
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", m_dir.file("xdg").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
    }

    std::unique_ptr<SetupDialog> Open() {
        auto d = std::make_unique<SetupDialog>(QStringLiteral("/opt/orvane/OrvaneStation"),
                                               QString::fromStdString(m_dir.file("OrvanePresenter")));
        d->show();
        return d;
    }
    static QCheckBox* Check(QDialog& d, const char* name) { return d.findChild<QCheckBox*>(QString::fromLatin1(name)); }
    static QLineEdit* Edit(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(QString::fromLatin1(name)); }
    static QPushButton* Button(QDialog& d, const QString& text) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    std::string Conf() const { return ReadFile(m_dir.file("config") + "/Tervik/Orvane.conf"); }
    std::string Autostart() const { return m_dir.file("xdg") + "/autostart/Orvane.desktop"; }

    testsupport::TempDir m_dir;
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

    Check(*d, "needPassword")->click();
    EXPECT_TRUE(Edit(*d, "password")->isEnabled());
    EXPECT_TRUE(Edit(*d, "passwordAgain")->isEnabled());
}

TEST_F(SetupDialogTest, OkWritesEverySettingAndTheAutostartEntry) {
    auto d = Open();
    Check(*d, "startWithSystem")->click();
    Check(*d, "multiScreen")->click();
    Check(*d, "needPassword")->click();
    Edit(*d, "password")->setText(QStringLiteral("s3cret"));
    Edit(*d, "passwordAgain")->setText(QStringLiteral("s3cret"));
    Edit(*d, "description")->setText(QStringLiteral("Room 4, left projector"));
    MessageBoxCatcher boxes;
    Button(*d, QStringLiteral("OK"))->click();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(", ").toStdString();
    EXPECT_EQ(QDialog::Accepted, d->result());

    EXPECT_EQ(1, StationSettings::NeedPassword());
    EXPECT_EQ(0, StationSettings::MultiScreen());
    EXPECT_EQ("Room 4, left projector", StationSettings::Description());
    EXPECT_TRUE(StationSettings::CheckPassword(reinterpret_cast<const uint8_t*>("s3cret"), 6));
    EXPECT_EQ(std::string::npos, Conf().find("s3cret")) << "the password is never stored in the clear";
    EXPECT_NE(std::string::npos, ReadFile(Autostart()).find("/opt/orvane/OrvaneStation")) << ReadFile(Autostart());

    // Opened again: the settings show, the stored password cannot, and empty fields keep it.
    auto again = Open();
    EXPECT_TRUE(Check(*again, "startWithSystem")->isChecked());
    EXPECT_FALSE(Check(*again, "multiScreen")->isChecked());
    EXPECT_TRUE(Check(*again, "needPassword")->isChecked());
    EXPECT_TRUE(Edit(*again, "password")->text().isEmpty());
    EXPECT_FALSE(Edit(*again, "password")->placeholderText().isEmpty()) << "a hint that a password is stored";
    Check(*again, "startWithSystem")->click();
    Button(*again, QStringLiteral("OK"))->click();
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
    EXPECT_EQ(QStringList{QStringLiteral("2 Passwords must be same")}, boxes.texts());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ("", Conf());
}

TEST_F(SetupDialogTest, WithoutNeedPasswordTheFirstFieldIsStored) {
    auto d = Open();
    Check(*d, "needPassword")->click();
    Edit(*d, "password")->setText(QStringLiteral("first"));
    Edit(*d, "passwordAgain")->setText(QStringLiteral("second"));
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
    EXPECT_EQ(QStringList{QStringLiteral("Failed to write registry")}, boxes.texts());
    EXPECT_FALSE(d->isVisible()) << "the dialog closes all the same";
    EXPECT_EQ("kept", StationSettings::Description());
}
