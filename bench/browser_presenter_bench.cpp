// A browser presenter against the real station, each on a 1920 x 1080 Xvfb screen of its own (the browser's with
// openbox), Chromium driven over the DevTools protocol: change-to-display latency, frames a second sent and shown,
// the station's processor time and the bits a second the page sends; optionally beside a native presenter in the
// same run, or with several browsers at once.
//
//   bench_browser_presenter [SECONDS] [--beside-native] [--browsers N] [--codec h264|vp9|av1|vp8]
//                           [--station-cores N]
//
// --station-cores N keeps the station's threads on the first N processors (taskset), as on a small station.
//
// Latency: 30 changes of the page's colour a few hundred milliseconds apart, the station's screen read one pixel
// at a time until it shows the new colour (median, 90th percentile). Rate: for SECONDS (default 10) the page
// changes colour at every animation frame; frames sent and bytes come from the page's counters, frames shown from
// the station's statistics (ORVANE_STATION_STATISTICS), processor time from /proc. A native presenter beside it
// (at its highest rate, 25 frames a second) shows a screen that changes colour 30 times a second; its rate and bits
// come from its own report.

#include "bench/RootWindow.h"
#include "tests/support/PresenterProcess.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/browser/DevToolsBrowser.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080;

bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 30)
            return false;
    return true;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// User and system time of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The frames the station has shown of each slot so far, from the last lines of its statistics file.
std::vector<unsigned long long> ShownFrames(const std::string& statistics, int slotCount) {
    std::vector<unsigned long long> shown(size_t(slotCount), 0);
    std::istringstream lines(testsupport::ReadFileText(statistics));
    std::string line;
    while (std::getline(lines, line)) {
        long long at = 0;
        int slot = -1;
        unsigned long long decoded = 0, failed = 0, decodeUs = 0, frames = 0;
        if (std::sscanf(line.c_str(), "%lld slot %d decoded %llu failed %llu decode_us %llu shown %llu", &at, &slot,
                        &decoded, &failed, &decodeUs, &frames) == 6 &&
            slot >= 0 && slot < slotCount)
            shown[size_t(slot)] = frames;
    }
    return shown;
}

struct BrowserSide {
    std::unique_ptr<testsupport::XvfbServer> x;
    std::unique_ptr<testsupport::ChildProcess> windowManager;
    std::unique_ptr<testsupport::DevToolsBrowser> browser;
};

double Counter(testsupport::DevToolsBrowser& browser, const char* name) {
    return browser.Evaluate(std::string("window.orvane.") + name).toDouble();
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10, browsers = 1, stationCores = 0;
    bool besideNative = false;
    std::string codec;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--beside-native")
            besideNative = true;
        else if (arg == "--browsers" && i + 1 < argc)
            browsers = std::max(1, std::min(4, std::atoi(argv[++i])));
        else if (arg == "--station-cores" && i + 1 < argc)
            stationCores = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--codec" && i + 1 < argc)
            codec = argv[++i];
        else
            seconds = std::max(2, std::atoi(arg.c_str()));
    }
    testsupport::EnsureApp("bench_browser_presenter");
    testsupport::TempDir dir;
    testsupport::XvfbServer stationX(kW, kH);
    const std::string statistics = dir.file("statistics");
    setenv("ORVANE_STATION_STATISTICS", statistics.c_str(), 1);
    testsupport::StationProcess station(stationX.display(), dir.file("station"));
    if (!stationX.ok() || !station.Start()) {
        std::fprintf(stderr, "bench_browser_presenter: the station did not start\n");
        return 1;
    }
    if (stationCores > 0 && testsupport::RunCommand("taskset -a -pc 0-" + std::to_string(stationCores - 1) + " " +
                                                    std::to_string(station.Pid()) + " >/dev/null") != 0) {
        std::fprintf(stderr, "bench_browser_presenter: taskset failed\n");
        return 1;
    }
    RootWindow stationScreen(stationX.display());
    const std::string url = "https://127.0.0.1:" + std::to_string(station.Port()) + "/";

    std::vector<BrowserSide> sides(static_cast<size_t>(browsers));
    for (BrowserSide& side : sides) {
        side.x = std::make_unique<testsupport::XvfbServer>(kW, kH);
        side.windowManager = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"openbox"}, std::vector<std::string>{"DISPLAY=" + side.x->display()},
            dir.file("openbox.log"));
        side.browser = std::make_unique<testsupport::DevToolsBrowser>();
        if (!side.browser->Start(side.x->display(), {"--start-fullscreen"}) || !side.browser->Open(url)) {
            std::fprintf(stderr, "bench_browser_presenter: %s\n", side.browser->Error().c_str());
            return 1;
        }
        if (!codec.empty())
            side.browser->Evaluate("STATION.codecs = STATION.codecs.filter((c) => c.id === '" + codec + "')");
        side.browser->Evaluate("document.getElementById('name').value = 'bench'");
        side.browser->Click("present");
        if (!side.browser->WaitFor("window.orvane.sent > 5", 20000)) {
            std::fprintf(stderr, "bench_browser_presenter: the page does not present: %s\n",
                         side.browser->Text("status").c_str());
            return 1;
        }
    }
    testsupport::DevToolsBrowser& first = *sides.front().browser;
    const std::string usedCodec = first.Evaluate("window.orvane.codec").toString().toStdString();

    // Latency of the first browser: alone its picture fills the station's screen; with others it has the top left
    // quarter (the others stand still meanwhile).
    std::vector<double> latencies;
    int lost = 0;
    const int sampleX = browsers == 1 ? kW / 3 : kW / 6, sampleY = browsers == 1 ? kH * 3 / 4 : kH * 3 / 8;
    {
        const uint32_t palette[] = {0xC02020, 0x20A040, 0x2040C0, 0xE0C020, 0x20C0C0, 0xC020C0, 0xF0F0F0, 0x303030};
        for (int k = 0; k < 30; ++k) {
            const uint32_t colour = palette[size_t(k) % 8];
            char css[16];
            std::snprintf(css, sizeof css, "#%06x", colour);
            const auto t0 = Clock::now();
            first.Evaluate(std::string("document.body.style.background = '") + css + "'");
            bool seen = false;
            while (Clock::now() - t0 < std::chrono::seconds(3)) {
                if (Near(stationScreen.Pixel(sampleX, sampleY), colour)) {
                    seen = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (seen)
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            else
                ++lost;
            testsupport::PumpFor(150 + (k * 37) % 150);
        }
    }

    // A native presenter beside the browser, its screen changing colour 30 times a second.
    std::unique_ptr<testsupport::XvfbServer> presenterX;
    std::unique_ptr<testsupport::PresenterProcess> presenter;
    std::atomic<bool> painting{true};
    std::thread painter;
    if (besideNative) {
        presenterX = std::make_unique<testsupport::XvfbServer>(kW, kH);
        presenter = std::make_unique<testsupport::PresenterProcess>(presenterX->display(), dir.file("presenter"),
                                                                    station.Port(), 25);
        presenter->Start(dir.file("presenter.log"));
        painter = std::thread([&] {
            RootWindow screen(presenterX->display());
            for (uint32_t i = 0; painting; ++i) {
                screen.Fill(i % 2 ? 0x305080 : 0x806030);
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    // Rate: every page changes colour at each animation frame.
    for (BrowserSide& side : sides)
        side.browser->Evaluate("(() => { let i = 0; const step = () => { document.body.style.background = "
                               "`hsl(${(i++ * 37) % 360} 60% 45%)`; requestAnimationFrame(step); }; step(); })()");
    testsupport::PumpFor(1000);
    std::vector<double> sent0, bytes0;
    for (BrowserSide& side : sides) {
        sent0.push_back(Counter(*side.browser, "sent"));
        bytes0.push_back(Counter(*side.browser, "bytes"));
    }
    const int slotCount = browsers + (besideNative ? 1 : 0);
    testsupport::PumpFor(1100); // a statistics line
    const std::vector<unsigned long long> shown0 = ShownFrames(statistics, slotCount);
    const double cpu0 = CpuSeconds(station.Pid());
    const auto start = Clock::now();
    testsupport::PumpFor(seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(station.Pid()) - cpu0;
    const std::vector<unsigned long long> shown = ShownFrames(statistics, slotCount);
    painting = false;
    if (painter.joinable())
        painter.join();

    std::printf("codec %s, %d browser presenter(s)%s, %d s, station on %s processors\n", usedCodec.c_str(), browsers,
                besideNative ? " beside a native presenter" : "", seconds,
                stationCores > 0 ? std::to_string(stationCores).c_str()
                                 : std::to_string(std::thread::hardware_concurrency()).c_str());
    if (!latencies.empty())
        std::printf("change-to-display latency over %zu changes (%d not seen in 3 s): median %.1f ms, p90 %.1f ms\n",
                    latencies.size(), lost, Percentile(latencies, 0.5), Percentile(latencies, 0.9));
    for (size_t i = 0; i < sides.size(); ++i) {
        const double sent = (Counter(*sides[i].browser, "sent") - sent0[i]) / wall;
        const double bits = (Counter(*sides[i].browser, "bytes") - bytes0[i]) * 8 / wall;
        std::printf("browser %zu: %.1f frames/s sent, %.0f kbit/s, dropped %.0f so far\n", i + 1, sent, bits / 1000,
                    Counter(*sides[i].browser, "dropped"));
    }
    for (int s = 0; s < slotCount; ++s)
        std::printf("station slot %d: %.1f frames/s shown\n", s, double(shown[size_t(s)] - shown0[size_t(s)]) / wall);
    std::printf("station processor time: %.2f cores in all (%.2f per presenter)\n", cpu / wall, cpu / wall / slotCount);
    if (presenter) {
        const std::string log = testsupport::ReadFileText(dir.file("presenter.log"));
        const size_t at = log.rfind("FPS=");
        std::printf("native presenter's own report: %s\n",
                    at == std::string::npos ? log.substr(log.size() > 600 ? log.size() - 600 : 0).c_str()
                                            : log.substr(at, log.find('\n', at) - at).c_str());
    }
    return 0;
}
