#pragma once
// The built OrvanePresenter as a child process on an X display of the caller's, told to connect to a station on
// loopback at once (--connect), plus the few X operations the tests drive it with.

#include "tests/support/TestSupport.h"

#include <string>
#include <sys/types.h>

namespace testsupport {

class PresenterProcess {
public:
    PresenterProcess(const std::string& display, const std::string& home, int port, int fps = 25);
    ~PresenterProcess();
    PresenterProcess(const PresenterProcess&) = delete;
    PresenterProcess& operator=(const PresenterProcess&) = delete;

    // With a log path, the presenter runs with --verbose and its diagnostics go to that file.
    void Start(const std::string& logPath = "");
    bool Running() { return m_process.running(); }
    // SIGKILL, then reaps it.
    void Kill();
    pid_t Pid() const { return m_process.pid(); }
    long RssKb() const;
    // Presses the default button of the window with this title (Return after focusing it); false when no such
    // window is shown.
    bool PressDefaultButton(const std::string& windowTitle);
    bool WindowShown(const std::string& windowTitle);

private:
    std::string m_display;
    std::string m_home;
    int m_port;
    int m_fps;
    ChildProcess m_process;
};

// Fills the root window of an X display with one colour (0xRRGGBB).
bool SetRootColour(const std::string& display, unsigned rgb);

} // namespace testsupport
