// The whole path on loopback: a presenter on one Xvfb screen, a station on another, both 1920 x 1080. The workload
// is light and steady: a 240 x 240 square on a desktop of flat colour and text-like bars changes colour every
// 120 ms. For each change the time until the station's screen shows the new colour is taken (change-to-display
// latency); over the run, the presenter's own frames-per-second and kbit/s lines and its CPU time give the rest.
// Prints one Markdown table. Anchor: the same latency loop against a screen that copies itself locally
// (drawing on the presenter's screen and reading it back there), which is the floor of what the polling can see.
#include "bench/RootWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XDrawing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kSquareX = 900, kSquareY = 500, kSquare = 240;

bool Close565(uint32_t a, uint32_t b) {
    auto ch = [](uint32_t v, int s) { return int((v >> s) & 0xFF); };
    return std::abs(ch(a, 16) - ch(b, 16)) <= 8 && std::abs(ch(a, 8) - ch(b, 8)) <= 4 &&
           std::abs(ch(a, 0) - ch(b, 0)) <= 8;
}

// Changes the square on `draw` `count` times and returns the latencies (ms) until `read` shows each colour.
std::vector<double> Latencies(XDrawing& draw, RootWindow& read, int count) {
    std::vector<double> ms;
    const uint32_t colours[] = {0xE03030, 0x30C040, 0x3040E0, 0xE0E040};
    for (int i = 0; i < count; ++i) {
        const uint32_t c = colours[i % 4];
        const auto t0 = Clock::now();
        draw.Fill(kSquareX, kSquareY, kSquare, kSquare, c);
        draw.Sync();
        while (!Close565(read.Pixel(kSquareX + kSquare / 2, kSquareY + kSquare / 2), c)) {
            if (Clock::now() - t0 > std::chrono::seconds(3))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    return ms;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(p * double(v.size() - 1))];
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream f(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && f >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

pid_t ChildOf(pid_t shell) {
    std::string out;
    RunCommand("pgrep -P " + std::to_string(shell), &out);
    return out.empty() ? shell : pid_t(std::atoi(out.c_str()));
}

} // namespace

int main() {
    TempDir dir;
    XvfbServer presenterX(kW, kH), stationX(kW, kH);
    if (!presenterX.ok() || !stationX.ok()) {
        std::fprintf(stderr, "pipeline: Xvfb did not start\n");
        return 1;
    }
    const int port = FreeTcpPort(), dport = FreeUdpPort();
    XDrawing presenterDraw(presenterX.display());
    presenterDraw.Fill(0, 0, kW, kH, 0xF0F0E8);
    for (int y = 60; y < kH - 60; y += 40)
        presenterDraw.Fill(80, y, 700, 14, 0x202020); // lines of "text"
    presenterDraw.Sync();

    ChildProcess station(
        {BinPath("OrvaneStation"), "--port", std::to_string(port), "--discovery-port", std::to_string(dport)},
        {"DISPLAY=" + stationX.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + dir.file("cfg")});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string log = dir.file("presenter.log");
    ChildProcess presenter({"sh", "-c",
                            "exec " + BinPath("OrvanePresenter") + " --server 127.0.0.1 --port " +
                                std::to_string(port) + " --discovery-port " + std::to_string(dport) +
                                " --fps 25 --connect --verbose 2>" + log},
                           {"DISPLAY=" + presenterX.display(), "QT_QPA_PLATFORM=xcb"});
    std::this_thread::sleep_for(std::chrono::seconds(3));

    RootWindow stationRead(stationX.display());
    const pid_t ppid = ChildOf(presenter.pid());
    const double cpu0 = CpuSeconds(ppid);
    const auto t0 = Clock::now();
    const auto latencies = Latencies(presenterDraw, stationRead, 60);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds(ppid) - cpu0;

    // The presenter's statistics lines: "FPS=x, Bandwidth=y Kbps", one every 20 frames.
    std::ifstream in(log);
    std::string line;
    std::vector<double> fps, kbps;
    while (std::getline(in, line)) {
        double f = 0, k = 0;
        if (const auto at = line.find("FPS=");
            at != std::string::npos && std::sscanf(line.c_str() + at, "FPS=%lf, Bandwidth=%lf", &f, &k) == 2) {
            fps.push_back(f);
            kbps.push_back(k);
        }
    }
    // Anchor: the same loop reading the presenter's own screen, where the change shows at once.
    presenter.stop();
    RootWindow presenterRead(presenterX.display());
    const auto local = Latencies(presenterDraw, presenterRead, 20);

    const double meanFps = fps.empty() ? 0 : Percentile(fps, 0.5);
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| frames per second (median of the presenter's lines, setting \"max 25 FPS \") | %.1f |\n", meanFps);
    std::printf("| kbit/s (median) | %.1f |\n", kbps.empty() ? 0 : Percentile(kbps, 0.5));
    std::printf("| presenter CPU per frame | %.2f ms |\n", meanFps > 0 ? 1000.0 * cpu / (meanFps * wall) : 0);
    std::printf("| change-to-display latency, median / p90 / max (%zu changes) | %.1f / %.1f / %.1f ms |\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.9), Percentile(latencies, 1.0));
    std::printf("| anchor: local draw-and-read latency, median | %.2f ms |\n", Percentile(local, 0.5));
    return 0;
}
