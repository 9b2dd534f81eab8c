/*
 * Launches the station program, finds out where it listens and watches or ends it from outside.
 * Start runs the child with its standard error going to a log file beside the settings folder.
 * With a port of 0 it polls that log through WaitForStationPorts and ParseStationPorts; with both
 * ports given it knocks on the TCP port instead. The log path is fixed at construction, so
 * ErrorOutput can still read it once the process has ended.
 */
#include "tests/support/StationProcess.h"

#include "tests/support/TestFiles.h"
#include "tests/support/WirePeer.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace testsupport {

long ProcessRssKb(pid_t pid) {
    if (pid <= 0)
        return -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmRSS:   12345 kB" gives 12345: substr(6) drops the label and >> skips
        // the blanks. A zombie has no such line, so it ends in -1.
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kb = -1;
            fields >> kb;
            return kb;
        }
    }
    return -1;
}

bool ParseStationPorts(const std::string& text, StationPorts& ports) {
    static const std::string kLine = "OrvaneStation: listening on TCP port ";
    const size_t at = text.find(kLine);
    if (at == std::string::npos)
        return false;
    // The file may be read in mid-write: without the newline, "UDP port 46" could be the start of
    // 46001.
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
        return false; // not all of it yet
    const std::string line = text.substr(at + kLine.size(), end - at - kLine.size());
    int tcp = -1, discovery = -1;
    if (std::sscanf(line.c_str(), "%d, discovery on UDP port %d", &tcp, &discovery) == 2) {
        ports = {tcp, discovery};
        return true;
    }
    // For "45123, no discovery" sscanf stops after one number, but tcp is already 45123, so the
    // whole line can be compared.
    if (line == std::to_string(tcp) + ", no discovery") {
        ports = {tcp, 0};
        return true;
    }
    return false;
}

bool WaitForStationPorts(const std::string& stderrPath, StationPorts& ports, int timeoutMs, ChildProcess* process) {
    bool ended = false;
    PollFor(
        [&] {
            if (ParseStationPorts(ReadFileText(stderrPath), ports))
                return true;
            // Checked after the log, so a line printed just before the process ended still counts.
            ended = process && !process->running();
            return ended;
        },
        timeoutMs);
    return !ended && ParseStationPorts(ReadFileText(stderrPath), ports);
}

StationProcess::StationProcess(const std::string& display, const std::string& configHome, int port, int discoveryPort)
    : m_display(display), m_configHome(configHome), m_port(port), m_discoveryPort(discoveryPort),
      m_stderrPath(configHome + "-station.log") {}

StationProcess::~StationProcess() {
    m_process.stop();
}

bool StationProcess::Start(int timeoutMs) {
    // Qt wants its runtime folder private.
    const std::string runtime = m_configHome + "-run";
    mkdir(runtime.c_str(), 0700);
    const bool anyPort = m_port == 0 || m_discoveryPort == 0;
    // A ports line left by an earlier run would otherwise be taken for this one's.
    std::remove(m_stderrPath.c_str());
    m_process = ChildProcess({BinPath("OrvaneStation"), "--port", std::to_string(m_port), "--discovery-port",
                              std::to_string(m_discoveryPort)},
                             {"DISPLAY=" + m_display, "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + m_configHome,
                              "XDG_CONFIG_DIRS=" + m_configHome + "-xdg", "XDG_RUNTIME_DIR=" + runtime,
                              // Under AddressSanitizer freed memory is held back in a quarantine (256 MiB by
                              // default), which would read as growth in the memory checks; keep it small.
                              "ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=0"},
                             m_stderrPath);
    if (anyPort) {
        StationPorts ports;
        if (!WaitForStationPorts(m_stderrPath, ports, timeoutMs, &m_process))
            return false;
        // Kept for later starts too: a second Start asks for these same ports.
        m_port = ports.tcp;
        m_discoveryPort = ports.discovery;
        return m_process.running();
    }
    return PollFor(
               [&] {
                   // An ended process stops the wait early; the check after PollFor turns that
                   // into false.
                   if (!m_process.running())
                       return true;
                   WirePeer knock;
                   return knock.Connect(m_port);
               },
               timeoutMs) &&
           m_process.running();
}

std::string StationProcess::ErrorOutput() const {
    return ReadFileText(m_stderrPath);
}

void StationProcess::Kill() {
    // kill with 0 or -1 would signal the test's own process group or beyond.
    if (m_process.pid() > 0)
        ::kill(m_process.pid(), SIGKILL);
    m_process.wait(5000);
}

} // namespace testsupport
