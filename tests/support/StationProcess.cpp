#include "tests/support/StationProcess.h"

#include "tests/support/WirePeer.h"

#include <csignal>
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
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kb = -1;
            fields >> kb;
            return kb;
        }
    }
    return -1;
}

StationProcess::StationProcess(const std::string& display, const std::string& configHome, int port, int discoveryPort)
    : m_display(display), m_configHome(configHome), m_port(port), m_discoveryPort(discoveryPort) {}

StationProcess::~StationProcess() {
    m_process.stop();
}

bool StationProcess::Start(int timeoutMs) {
    // Qt wants its runtime folder private.
    const std::string runtime = m_configHome + "-run";
    mkdir(runtime.c_str(), 0700);
    m_process = ChildProcess({BinPath("OrvaneStation"), "--port", std::to_string(m_port), "--discovery-port",
                              std::to_string(m_discoveryPort)},
                             {"DISPLAY=" + m_display, "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + m_configHome,
                              "XDG_CONFIG_DIRS=" + m_configHome + "-xdg", "XDG_RUNTIME_DIR=" + runtime,
                              // Under AddressSanitizer freed memory is held back in a quarantine (256 MiB by
                              // default), which would read as growth in the memory checks; keep it small.
                              "ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=0"});
    return PollFor(
               [&] {
                   if (!m_process.running())
                       return true;
                   WirePeer knock;
                   return knock.Connect(m_port);
               },
               timeoutMs) &&
           m_process.running();
}

void StationProcess::Kill() {
    if (m_process.pid() > 0)
        ::kill(m_process.pid(), SIGKILL);
    m_process.wait(5000);
}

} // namespace testsupport
