#pragma once
// The built OrvaneStation as a child process on an X display of the caller's, with its own settings folder and
// ports on loopback, for tests and benchmarks that treat the station as a black box.
//
// A station asked for port 0 binds any free port and says which it got in one line on standard error
// ("OrvaneStation: listening on TCP port N, discovery on UDP port M"); the tests start it so and read the line,
// so no port is picked before the station binds it (another program could take it in between).

#include "tests/support/TestSupport.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Resident set size of a process in KiB, from /proc/PID/status (VmRSS); -1 when it cannot be read.
long ProcessRssKb(pid_t pid);

// Where a station listens, as its line on standard error says.
struct StationPorts {
    int tcp = -1;
    int discovery = -1; // 0 when it answers no discovery
};

// Parses the station's ports line out of text (its standard error so far); false when the line is not there.
bool ParseStationPorts(const std::string& text, StationPorts& ports);

// Waits up to timeoutMs for the station whose standard error goes to the file stderrPath to print its ports line;
// false when the line did not come, or `process` (when given) ended first.
bool WaitForStationPorts(const std::string& stderrPath, StationPorts& ports, int timeoutMs,
                         ChildProcess* process = nullptr);

// The station's arguments for any free ports.
inline std::vector<std::string> AnyFreeStationPorts() {
    return {"--port", "0", "--discovery-port", "0"};
}

class StationProcess {
public:
    // Settings live in configHome (XDG_CONFIG_HOME), so a test can write them beforehand with StationSettings.
    // Ports 0 (the default): any free ones, known once Start has returned true.
    StationProcess(const std::string& display, const std::string& configHome, int port = 0, int discoveryPort = 0);
    ~StationProcess();
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    // Starts the program; true once it listens (it said so, or for a port given, its TCP port accepts a
    // connection) within timeoutMs.
    bool Start(int timeoutMs = 10000);
    bool Running() { return m_process.running(); }
    // SIGKILL, then reaps it: the station vanishes without closing anything.
    void Kill();
    pid_t Pid() const { return m_process.pid(); }
    long RssKb() const { return ProcessRssKb(m_process.pid()); }
    int Port() const { return m_port; }
    int DiscoveryPort() const { return m_discoveryPort; }
    // What it wrote on standard error so far.
    std::string ErrorOutput() const;

private:
    std::string m_display;
    std::string m_configHome;
    int m_port;
    int m_discoveryPort;
    std::string m_stderrPath;
    ChildProcess m_process;
};

} // namespace testsupport
