// The helpers of TestSupport.h that a Windows build of the core's unit tests uses (run under wine): temporary
// folders, free loopback ports, paths and polling. Child processes, Xvfb and screenshots are Linux-only
// (TestSupport.cpp).
#include "tests/support/TestSupport.h"

#include "common/net/SocketSystem.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    // create_directory returns false for a name that already exists, so another run's folder is
    // never adopted and a new random name is tried. After 100 failures the path stays empty.
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const std::filesystem::path candidate = base / ("orvane-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec))
            m_path = candidate.generic_string();
    }
}

TempDir::~TempDir() {
    // An empty path means no folder was made, so there is nothing to remove.
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

static int FreePort(bool stream) {
    const SocketHandle s = stream ? socketsystem::OpenStream() : socketsystem::OpenDatagram();
    if (s < 0)
        return -1;
    // Zero-initialising leaves the port at 0, which asks the system to choose one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string address;
    unsigned port = 0;
    // The port is known only after the bind and must be read before the socket is closed. If
    // either step fails the result is -1.
    const bool bound = socketsystem::Bind(s, addr) && socketsystem::AddressOf(s, false, address, port);
    socketsystem::CloseSocket(s);
    return bound ? int(port) : -1;
}

int FreeTcpPort() {
    return FreePort(true);
}
int FreeUdpPort() {
    return FreePort(false);
}

std::string BinPath(const std::string& name) {
    // The environment wins over the compiled-in folder, unless the variable is empty.
    const char* dir = std::getenv("ORVANE_BIN_DIR");
    return std::string(dir && *dir ? dir : ORVANE_BIN_DIR) + "/" + name;
}

std::string SourcePath(const std::string& relative) {
    const char* dir = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(dir && *dir ? dir : ORVANE_SOURCE_DIR) + "/" + relative;
}

bool PollFor(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    // The steady clock keeps the deadline right when the system time is changed. With a timeout of
    // 0, done() is still asked twice before giving up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

bool Near(const CPixel& p, uint32_t rgb, int tolerance) {
    // Each channel is shifted down to 0..255 and compared as int, so for 0x336699 and tolerance 24
    // blue is 153 and passes from 129 to 177.
    return std::abs(int(p.red) - int((rgb >> 16) & 0xFF)) <= tolerance &&
           std::abs(int(p.green) - int((rgb >> 8) & 0xFF)) <= tolerance &&
           std::abs(int(p.blue) - int(rgb & 0xFF)) <= tolerance;
}

} // namespace testsupport
