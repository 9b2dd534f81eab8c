#pragma once
// Small helpers shared by the tests: temporary folders, free loopback ports, child processes and an Xvfb display
// of the test's own. Nothing here talks to anything but loopback.

#include "common/image/CPixel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class CTPImage;

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A port on 127.0.0.1 that was free a moment ago (bound to port 0 and released): another program may take it
// before the caller binds it. Tests start the station on port 0 and read back the port it got (StationProcess.h),
// and bind port 0 themselves for peers of their own; the benchmarks still pick ports this way. A UDP port from
// here also serves as one where nobody answers.
int FreeTcpPort();
int FreeUdpPort();

// A child process started with execvp; killed (SIGTERM, then SIGKILL) and reaped on destruction. Its standard
// error goes to the file stderrPath (appended to) when one is given, otherwise where the test's goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                 const std::string& stderrPath = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    bool running();
    // Waits up to timeoutMs for the process to end; returns its exit status, or -1 on timeout.
    int wait(int timeoutMs);
    void stop();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Runs a shell command and returns its exit status; its standard output goes to *out when given.
int RunCommand(const std::string& command, std::string* out = nullptr);

// An Xvfb server on a display number it picks itself (-displayfd), ended on destruction.
class XvfbServer {
public:
    explicit XvfbServer(int width = 1920, int height = 1080, int depth = 24);
    ~XvfbServer();
    bool ok() const { return m_display >= 0; }
    std::string display() const { return ":" + std::to_string(m_display); }

private:
    int m_display = -1;
    ChildProcess m_process;
};

// What the root window of an X display shows, taken with ImageMagick's import through the bitmap file bmpPath.
bool ImportScreenshot(const std::string& display, const std::string& bmpPath, CTPImage& out);

// Checks done() every pollMs until it holds or timeoutMs have passed (then once more); true when it holds. For
// conditions other threads or processes bring about; tests on Qt's loop use PumpUntil (QtTestApp.h).
bool PollFor(const std::function<bool()>& done, int timeoutMs, int pollMs = 10);

// Whether each channel of p is within `tolerance` of the 0xRRGGBB colour rgb (lossy coding moves colours a little).
bool Near(const CPixel& p, uint32_t rgb, int tolerance = 24);

// Path of a file in the build's bin folder or the source tree.
std::string BinPath(const std::string& name);
std::string SourcePath(const std::string& relative);

} // namespace testsupport
