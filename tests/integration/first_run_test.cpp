// What a person sees when the desktop lacks something the programs need: no X display, no notification area,
// no sound server, the station's port already taken. The programs run for real where they can; the sheet's
// Audio page and the station's action window are driven on the offscreen platform.
#include "platform/pulse/PulseSourceList.h"
#include "platform/x11/DisplayCheck.h"
#include "presenter/CAudioPage.h"
#include "station/StationActionsWindow.h"
#include "station/StationTray.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::BinPath;
using testsupport::RunCommand;
using testsupport::TempDir;

class FirstRunTest : public testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureApp<QApplication>("first_run_test"); }
};

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    // A null value removes the variable for the scope. The old value is copied into a string
    // before the change, because the pointer from getenv may not stay valid after setenv or
    // unsetenv.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the tests pass literals.
    const char* m_name;
    std::string m_old;
    // Tells an unset variable from one set to empty text. Both leave m_old empty, but the first
    // must be unset again and the second set back to "".
    bool m_had = false;
};

// A sound server that answers with the given list.
class ListedSources : public audio::AudioSourceLister {
public:
    explicit ListedSources(std::vector<audio::AudioSourceInfo> sources) : m_sources(std::move(sources)) {}
    // True means that the server answered, whatever the list holds; "no server" and "no usable
    // source" stay separate cases.
    bool ListSources(std::vector<audio::AudioSourceInfo>& out) override {
        out = m_sources;
        return true;
    }

private:
    std::vector<audio::AudioSourceInfo> m_sources;
};

// findChildren searches at every depth and includes hidden labels. The newline keeps the end of
// one label and the start of the next from forming a phrase that neither shows.
QString PageText(QWidget& page) {
    QString text;
    for (const QLabel* label : page.findChildren<QLabel*>())
        text += label->text() + QLatin1Char('\n');
    return text;
}

TEST_F(FirstRunTest, AudioPageSaysWhetherTheSoundServerOrOnlyASourceIsMissing) {
    // A real PulseAudio client pointed at a socket nobody serves: exactly what a machine without a sound
    // server gives.
    TempDir dir;
    // The temporary string may die at the end of this statement, since setenv copies the value.
    // The variable is in place before the lister below is made.
    ScopedEnv server("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str());
    pulse::PulseSourceLister noServer;
    // This list is not empty, but its one entry is of kind Other, so a page that merely counted
    // entries would offer sound here.
    ListedSources onlyOutputs({{"hdmi", "HDMI", audio::AudioSourceKind::Other}});
    ListedSources microphone({{"mic", "Built-in Microphone", audio::AudioSourceKind::Microphone}});
    struct Case {
        const char* what;
        audio::AudioSourceLister* lister;
        bool available;
        const char* note; // nullptr: no note at all
    } cases[] = {
        {"no lister at all", nullptr, false, "No sound server answers"},
        {"a server that does not answer", &noServer, false, "No sound server answers"},
        {"a server without recording sources", &onlyOutputs, false, "No recording source was found"},
        {"a server with a microphone", &microphone, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioPage page;
        page.lister = c.lister;
        // Declared after page and therefore destroyed before it, so a window parented here goes
        // while its page still exists.
        QWidget parent;
        QWidget* window = page.CreateWindow(&parent);
        EXPECT_EQ(c.available, page.available);
        EXPECT_EQ(c.available, page.TransferBox()->isEnabled()) << "sound is offered only with a source";
        const QString text = PageText(*window);
        if (c.note) {
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.note))) << text.toStdString();
        } else {
            EXPECT_FALSE(text.contains(QStringLiteral("sound cannot be sent"))) << text.toStdString();
        }
    }
}

TEST_F(FirstRunTest, ActionsWindowOffersTheTrayMenuAndRunsItsItems) {
    StationTray tray;
    StationActionsWindow window(tray);
    const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
    QStringList texts;
    for (const QPushButton* b : buttons)
        texts << b->text();
    EXPECT_EQ((QStringList{"Setup ...", "Make Client ...", "Help (PDF format) ...", "About", "&Exit"}), texts);

    int counts[5] = {};
    QObject::connect(&tray, &StationTray::setupRequested, [&] { ++counts[0]; });
    QObject::connect(&tray, &StationTray::makeClientRequested, [&] { ++counts[1]; });
    QObject::connect(&tray, &StationTray::helpRequested, [&] { ++counts[2]; });
    QObject::connect(&tray, &StationTray::aboutRequested, [&] { ++counts[3]; });
    QObject::connect(&tray, &StationTray::exitRequested, [&] { ++counts[4]; });
    ASSERT_EQ(5, buttons.size());
    for (int i = 0; i < 5; ++i) {
        buttons[i]->click();
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(k <= i ? 1 : 0, counts[k]) << "after " << texts[i].toStdString();
    }
}

TEST_F(FirstRunTest, DisplayProblemIsNamedInWords) {
    // Cleared for the whole test, so that settings inherited from the session running it cannot
    // influence the answers.
    ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    {
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_NE(std::string::npos, x11::DisplayProblem().find("DISPLAY is not set"));
    }
    {
        // A local display number no test server uses: its socket is not there.
        ScopedEnv display("DISPLAY", ":9997");
        EXPECT_NE(std::string::npos, x11::DisplayProblem().find("cannot open the X display :9997"));
    }
    {
        // DISPLAY is missing just as in the first block, so the empty answer can only be due to
        // the chosen platform.
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv chosen("QT_QPA_PLATFORM", "offscreen");
        EXPECT_EQ("", x11::DisplayProblem()) << "a chosen Qt platform is left to Qt";
    }
}

TEST_F(FirstRunTest, ProgramsWithoutADisplayEndWithASentence) {
    for (const char* program : {"OrvaneStation", "OrvanePresenter"}) {
        SCOPED_TRACE(program);
        std::string out;
        const int rc =
            RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + BinPath(program) + "' 2>&1", &out);
        EXPECT_EQ(1, rc) << out;
        EXPECT_NE(std::string::npos, out.find(std::string(program) + ": no X display")) << out;
    }
}

TEST_F(FirstRunTest, SecondStationOnATakenPortSaysSoAndWaitsForItsBoxToBeRead) {
    // A running station holds both ports and answers discovery: the second one names the port in one line and
    // then waits on a box saying the station already runs (station_shell_test reads that box).
    testsupport::XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok());
    TempDir first;
    testsupport::StationProcess holder(xvfb.display(), first.file("config"));
    ASSERT_TRUE(holder.Start());
    const int port = holder.Port(), discoveryPort = holder.DiscoveryPort();

    TempDir dir;
    std::string out;
    const int rc =
        RunCommand("cd '" + dir.path() + "' && XDG_CONFIG_HOME='" + dir.path() + "' XDG_RUNTIME_DIR='" + dir.path() +
                       "' QT_QPA_PLATFORM=offscreen timeout 8 '" + BinPath("OrvaneStation") + "' --port " +
                       std::to_string(port) + " --discovery-port " + std::to_string(discoveryPort) + " 2>&1 >/dev/null",
                   &out);
    EXPECT_EQ(124, rc) << "a second station does not end before its box is answered";
    EXPECT_EQ(0u, out.find("OrvaneStation: TCP port " + std::to_string(port) +
                           " is already taken (another station runs); ending\n"))
        << out;
}

} // namespace
