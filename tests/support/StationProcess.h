#pragma once
// The built OrvaneStation as a child process on an X display of the caller's, with its own settings folder and
// ports on loopback, for tests and benchmarks that treat the station as a black box.

#include "tests/support/TestSupport.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Resident set size of a process in KiB, from /proc/PID/status (VmRSS); -1 when it cannot be read.
long ProcessRssKb(pid_t pid);

class StationProcess {
public:
    // Settings live in configHome (XDG_CONFIG_HOME), so a test can write them beforehand with StationSettings.
    StationProcess(const std::string& display, const std::string& configHome, int port, int discoveryPort);
    ~StationProcess();
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    // Starts the program; true once its TCP port accepts connections (within timeoutMs).
    bool Start(int timeoutMs = 10000);
    bool Running() { return m_process.running(); }
    // SIGKILL, then reaps it: the station vanishes without closing anything.
    void Kill();
    pid_t Pid() const { return m_process.pid(); }
    long RssKb() const { return ProcessRssKb(m_process.pid()); }
    int Port() const { return m_port; }
    int DiscoveryPort() const { return m_discoveryPort; }

private:
    std::string m_display;
    std::string m_configHome;
    int m_port;
    int m_discoveryPort;
    ChildProcess m_process;
};

} // namespace testsupport
