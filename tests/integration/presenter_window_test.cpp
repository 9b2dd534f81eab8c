// The presenter's small window and its reconnect dialog on the offscreen platform: the line saying where it
// presents, the tray tooltip made of it and the frame-rate text, "Paused" while Pause is ticked; the reconnect
// dialog's reason, its retries and its closing once the station is back.
#include "presenter/CMainWindow.h"
#include "presenter/ReconnectDialog.h"
#include "tests/support/QtTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class PresenterWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureApp<QApplication>("presenter_window_test"); }
};

TEST_F(PresenterWindowTest, TheWindowAndTheTooltipSayWhereItPresentsOrThatItIsPaused) {
    CMainWindow window;
    EXPECT_EQ("", window.ConnectionStatusText());
    EXPECT_EQ("Orvane - Client", window.TrayToolTip());
    struct Step {
        const char* where; // null: leave it
        const char* fps;   // null: leave it
        bool paused;
        const char* line;
        const char* tooltip;
    } steps[] = {
        {"Connecting to 10.0.0.5, port 9779 ...", nullptr, false, "Connecting to 10.0.0.5, port 9779 ...",
         "Connecting to 10.0.0.5, port 9779 ...\nOrvane - Client"},
        {"Presenting to Room 101 (10.0.0.5)", "Orvane Client\r\nFPS=12.0, Bandwidth=800.0 Kbps", false,
         "Presenting to Room 101 (10.0.0.5)",
         "Presenting to Room 101 (10.0.0.5)\nOrvane Client\nFPS=12.0, Bandwidth=800.0 Kbps"},
        // While paused the rate from before the pause is not shown, nor a line that comes meanwhile.
        {nullptr, nullptr, true, "Paused", "Paused\nOrvane Client\nNothing is sent while paused."},
        {nullptr, "Orvane Client\r\nFPS=0.0, Bandwidth=0.0 Kbps", true, "Paused",
         "Paused\nOrvane Client\nNothing is sent while paused."},
        {nullptr, nullptr, false, "Presenting to Room 101 (10.0.0.5)",
         "Presenting to Room 101 (10.0.0.5)\nOrvane Client\nFPS=0.0, Bandwidth=0.0 Kbps"},
    };
    for (const Step& s : steps) {
        if (s.where)
            window.SetConnectionStatus(s.where);
        if (s.fps)
            window.PostStatusText(s.fps);
        if (window.PauseBox()->isChecked() != s.paused)
            window.PauseBox()->click();
        QApplication::processEvents();
        EXPECT_EQ(s.line, window.ConnectionStatusText().toStdString());
        EXPECT_EQ(s.tooltip, window.TrayToolTip().toStdString());
        const QString statusLine = QString(s.tooltip).section('\n', 1);
        if (statusLine != "Orvane - Client") {
            EXPECT_EQ(statusLine.toStdString(), window.StatusText().toStdString());
        }
        EXPECT_EQ(s.paused ? 1 : 0, window.PausedFlag().load());
    }
    // The tooltip keeps within what a tray shows.
    window.SetConnectionStatus(QString(300, 'x'));
    EXPECT_EQ(127, window.TrayToolTip().size());
}

TEST_F(PresenterWindowTest, TheReconnectDialogRetriesWhileOpenAndClosesWhenTheStationIsBack) {
    int retries = 0;
    ReconnectDialog dialog(
        nullptr, [&] { ++retries; }, 20);
    dialog.SetReason("The station at 10.0.0.5, port 9779 closed the connection.");
    QStringList texts;
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("Connection closed.")); // the first line stays as it is
    EXPECT_TRUE(texts.contains("The station at 10.0.0.5, port 9779 closed the connection."));
    QTimer::singleShot(300, &dialog, [&] { dialog.CloseBack(); });
    EXPECT_EQ(ReconnectDialog::kBack, dialog.exec());
    EXPECT_GE(retries, 3);
    const int after = retries;
    QApplication::processEvents();
    EXPECT_EQ(after, retries); // no retry once it is closed
}

} // namespace
