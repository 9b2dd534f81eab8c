/*
 * Gives tests system resources that are handed back when the owning object ends. ChildProcess
 * carries its state in its pid: above 0 means a child not yet reaped, -1 means none. running() is
 * the one place that reaps and records a status, and wait() and stop() are built on it. XvfbServer
 * joins a ChildProcess with a pipe, over which the server reports the display it picked.
 */
#include "tests/support/TestSupport.h"

#include "common/image/CTPImage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the X's in place, hence the writable copy with its own terminator. On
    // failure the path stays empty and the destructor removes nothing.
    if (mkdtemp(buf.data()))
        m_path = buf.data();
}

TempDir::~TempDir() {
    if (!m_path.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
}

static int FreePort(int type) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the choice back, which has to happen
    // before the close.
    addr.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

int FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}
int FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                           const std::string& stderrPath) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // The child ends with the test: a test killed by its timeout must not leave an X server or a station
        // behind holding the test runner's output pipe open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // putenv keeps the pointer, not a copy, so the strings must stay in place until execvp
        // replaces the process image.
        for (const auto& e : extraEnv)
            putenv(const_cast<char*>(e.c_str()));
        if (!stderrPath.empty()) {
            // O_CLOEXEC closes this descriptor at exec, while the duplicate that dup2 puts on
            // standard error stays open.
            const int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
                _exit(127);
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and stdio buffers
        // that fork copied from the test.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

// The source gives up its pid, so only one object ever signals and reaps the child.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept : m_pid(o.m_pid), m_status(o.m_status) {
    o.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // Ends the child held so far; overwriting its pid first would leave nobody to stop or reap
        // it.
        stop();
        m_pid = o.m_pid;
        m_status = o.m_status;
        o.m_pid = -1;
    }
    return *this;
}

bool ChildProcess::running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // Death by a signal is reported as a shell does it: SIGTERM (15) becomes 143. The pid is
        // then forgotten, because the system may give a reaped number to another process.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return false;
    }
    return true;
}

// The status is kept after the child is reaped, so a later call returns it again at once.
int ChildProcess::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

void ChildProcess::stop() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    // A pid still above 0 confirms that the child has not been reaped, so SIGKILL goes to the
    // right process.
    if (wait(3000) == -1 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        wait(3000);
    }
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    // Reads to the end even when nobody wants the output, since a full pipe would block the
    // command.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

XvfbServer::XvfbServer(int width, int height, int depth) {
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // Descriptors from pipe() survive exec, so Xvfb can write to the number given here.
    m_process = ChildProcess(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-noreset", "-nolisten", "tcp"});
    // With the test's copy of the write end closed, read returns 0 as soon as Xvfb dies, rather
    // than the loop running to its deadline.
    close(fds[1]);
    // Xvfb writes the display number it chose once it is ready for clients.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in steps of 100 ms so the deadline is looked at regularly, and takes single bytes
        // up to the newline: "99\n" gives display 99.
        if (poll(&pfd, 1, 100) > 0) {
            char c;
            const ssize_t r = read(fds[0], &c, 1);
            if (r <= 0 || c == '\n')
                break;
            number.push_back(c);
        }
    }
    close(fds[0]);
    if (!number.empty())
        m_display = std::atoi(number.c_str());
}

XvfbServer::~XvfbServer() {
    m_process.stop();
}

bool ImportScreenshot(const std::string& display, const std::string& bmpPath, CTPImage& out) {
    if (RunCommand("import -display " + display + " -window root -type TrueColor -compress none BMP3:'" + bmpPath +
                   "' 2>/dev/null") != 0)
        return false;
    return out.LoadFromFile(bmpPath.c_str()) == CTPImage::kFileOk;
}

std::string BinPath(const std::string& name) {
    // A variable that is set but empty counts as unset and falls back to the folder compiled in.
    const char* dir = std::getenv("ORVANE_BIN_DIR");
    return std::string(dir && *dir ? dir : ORVANE_BIN_DIR) + "/" + name;
}

std::string SourcePath(const std::string& relative) {
    const char* dir = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(dir && *dir ? dir : ORVANE_SOURCE_DIR) + "/" + relative;
}

bool PollFor(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

bool Near(const CPixel& p, uint32_t rgb, int tolerance) {
    // The casts to int let a difference go negative before abs. For 0x336699 and tolerance 24, red
    // is 51 and passes from 27 to 75.
    return std::abs(int(p.red) - int((rgb >> 16) & 0xFF)) <= tolerance &&
           std::abs(int(p.green) - int((rgb >> 8) & 0xFF)) <= tolerance &&
           std::abs(int(p.blue) - int(rgb & 0xFF)) <= tolerance;
}

} // namespace testsupport
