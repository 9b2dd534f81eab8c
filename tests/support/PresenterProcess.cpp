#include "tests/support/PresenterProcess.h"

#include "tests/support/StationProcess.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace testsupport {

PresenterProcess::PresenterProcess(const std::string& display, const std::string& home, int port, int fps)
    : m_display(display), m_home(home), m_port(port), m_fps(fps) {}

PresenterProcess::~PresenterProcess() {
    m_process.stop();
}

void PresenterProcess::Start(const std::string& logPath) {
    mkdir(m_home.c_str(), 0700);
    const std::string runtime = m_home + "/run";
    mkdir(runtime.c_str(), 0700);
    std::vector<std::string> argv = {BinPath("OrvanePresenter"),
                                     "--server",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(m_port),
                                     "--discovery-port",
                                     std::to_string(FreeUdpPort()),
                                     "--fps",
                                     std::to_string(m_fps),
                                     "--connect"};
    if (!logPath.empty()) {
        argv.push_back("--verbose");
        // The shell only redirects standard error and then becomes the presenter (same process id).
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>'" + logPath + "'"});
    }
    m_process = ChildProcess(argv, {"DISPLAY=" + m_display, "QT_QPA_PLATFORM=xcb", "HOME=" + m_home,
                                    "XDG_CONFIG_HOME=" + m_home + "/config", "XDG_RUNTIME_DIR=" + runtime});
}

void PresenterProcess::Kill() {
    if (m_process.pid() > 0)
        ::kill(m_process.pid(), SIGKILL);
    m_process.wait(5000);
}

long PresenterProcess::RssKb() const {
    return ProcessRssKb(m_process.pid());
}

bool PresenterProcess::WindowShown(const std::string& windowTitle) {
    return RunCommand("DISPLAY=" + m_display + " xdotool search --onlyvisible --name '^" + windowTitle +
                      "$' >/dev/null 2>&1") == 0;
}

bool PresenterProcess::PressDefaultButton(const std::string& windowTitle) {
    // The newest window of that title (a message box shares the main window's title). The key goes through XTEST
    // to the focused window: keys sent to a window directly are synthetic, and Qt does not take them.
    return RunCommand("export DISPLAY=" + m_display + "; w=\"$(xdotool search --onlyvisible --name '^" + windowTitle +
                      "$' 2>/dev/null | sort -n | tail -1)\"; [ -n \"$w\" ] && xdotool windowfocus \"$w\" && "
                      "xdotool key --clearmodifiers Return") == 0;
}

bool SetRootColour(const std::string& display, unsigned rgb) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06x", rgb & 0xFFFFFF);
    return RunCommand("xsetroot -display " + display + " -solid '" + colour + "'") == 0;
}

} // namespace testsupport
